// A worker thread of the event subsystem: a thread running a body, with a work event that others
// signal when there is work and a stop event that ends it. Stop waits for the body to return,
// however long its current work takes (a diagnosis may build a whole technical report).
// Both events are auto-reset: signals that arrive while the body works collapse into one.
// Safe for concurrent use: any thread may signal work; Start and Stop belong to the owner.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/sync.h"

namespace harrowd {

class WorkerThread {
 public:
  // Null when the events cannot be made.
  static std::unique_ptr<WorkerThread> Create();
  WorkerThread(platform::Event work, platform::Event stop);  // made by Create
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `body` on a new thread.
  void Start(std::function<void()> body);
  // Signals the stop event and waits for the body to return. Idempotent.
  void Stop();

  platform::Event& Work() { return work_; }
  // For the body: waits until the stop event or `work` is signalled, the stop event first; true
  // for work, false for stop (or a failed wait).
  bool WaitForWork(platform::Waitable& work);

 private:
  platform::Event work_;
  platform::Event stop_;
  std::thread thread_;
};

}  // namespace harrowd
