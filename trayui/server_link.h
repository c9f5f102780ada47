// ServerLink: the tray program's connection to the diagnostics server. Every call of the object
// layer must run on the thread whose apartment made it, and the object layer's event loop cannot
// be Qt's, so the link runs a worker thread with an apartment of its own, whose loop runs all the
// time the link lives: it activates the server's AST object (at most `attempts` times, `spacing`
// apart), runs Init, reads State, advises its sink on the State connection point and listens for
// the server's alerts through the console, then serves the server's calls to those sinks while it
// waits for work. What the worker learns reaches the GUI thread as Qt signals, which Qt queues to
// the receiving objects' thread. The GUI thread hands the worker work as a task in a queue plus a
// wake on an eventfd that the worker's loop watches; a settings call waits for its answer, bounded
// by the object layer's call time-out, so a dead server never hangs the program.
// Thread contract: construct, start, call and destroy on the GUI thread; the signals are emitted
// on the worker thread (connect them queued or automatic).
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "trayui/settings_store.h"

namespace trayui {

struct ConnectOptions {
  int attempts = 5;
  std::chrono::milliseconds spacing{10000};
};

class ServerLink final : public QObject, public SettingsStore {
  Q_OBJECT

 public:
  explicit ServerLink(ConnectOptions options, QObject* parent = nullptr);
  // Stops the worker: a connection attempt in progress ends at its next step.
  ~ServerLink() override;
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  void Start();

  // Through the server's console; RPC_E_DISCONNECTED until the link is connected.
  com::HRESULT Read(harrowd::SentrelSettings* settings) override;
  com::HRESULT Write(const harrowd::SentrelSettings& settings) override;

 signals:
  void AttemptFailed(int attempt, int hr);
  void Connected(int state);
  void ConnectFailed(int hr);
  void StateChanged(int state);
  void AlertsUnavailable(int hr);
  // The console took the link's sink: the server's alerts reach the program from now on.
  void AlertsListening();
  void AlertRaised(const QString& text);

 private:
  struct Session;
  // Runs on the worker with its session, or with null when the link stopped before it could run.
  using Task = std::function<void(Session*)>;

  void Run();
  com::HRESULT ConnectWithRetries(Session* session);
  bool Pause(Session* session);
  bool Stopping();
  void Serve(Session* session);
  bool Post(Task task);
  bool TakeTasks(std::deque<Task>* tasks);
  com::HRESULT Ask(std::function<com::HRESULT(Session&)> call);

  const ConnectOptions options_;
  platform::UniqueFd wake_;
  std::thread worker_;

  std::mutex mu_;
  // Guarded by mu_:
  std::deque<Task> tasks_;
  bool serving_ = false;
  bool stopping_ = false;
};

}  // namespace trayui
