// The drive-scan watcher of the diagnostics server: a thread of its own that waits for the
// engine to run with quorum, then watches the administration folder of the pooled drive (inotify
// on its names and writes) and, when "scanfs_state" was written by an announcement of another
// computer, raises the alert through the sink. It ends when the engine is found not running, when
// the pooled drive or its folder cannot be had, or when it is stopped; the server's trace tells when
// it watches and when it has ended.
// Safe for concurrent use: Start and Stop from the owning thread; the watcher's state is its
// thread's own.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/scanfs_state.h"
#include "platform/sync.h"
#include "service/status_type.h"

struct ScanWatcherTimeouts {
  uint32_t engineStartMs = 30000;
  uint32_t engineQuorumMs = 30000;
  // The wait for the pooled drive to mount (its stop is the watcher's own).
  CLMountWait mountWait;
};

class ScanWatcher {
 public:
  using AlertSink = std::function<void(const std::string&)>;

  // `alert` takes every alert text, on the watcher's thread.
  explicit ScanWatcher(AlertSink alert, ScanWatcherTimeouts timeouts = {});
  // Stops the thread and waits for it.
  ~ScanWatcher();
  ScanWatcher(const ScanWatcher&) = delete;
  ScanWatcher& operator=(const ScanWatcher&) = delete;

  // Starts the thread; false when it cannot be started.
  bool Start();
  // Ends the thread's waits (for the engine, for the pooled drive to mount, for a change), then
  // joins the thread.
  void Stop();

 private:
  void Run();
  void WaitAndWatch(CLScanFsState& state);
  void WatchFolder(CLScanFsState& state);
  // False when the stop came instead of a notification.
  bool WaitForChange(int inotifyFd);
  // Runs `use` on the open file (opened creating it when `create`), retrying at once while
  // another open holds it. False when the stop came first; a CLAdminDataException of another
  // error goes to the caller.
  bool WithFile(CLScanFsState& state, bool create, const std::function<void()>& use);
  // The file's last-write time when it can be opened without creating it; nothing otherwise.
  std::optional<timespec> CheckFile(CLScanFsState& state);
  void RaiseAlert(CLScanFsState& state);

  AlertSink m_alert;
  ScanWatcherTimeouts m_timeouts;
  platform::Event m_stop;
  std::thread m_thread;
  timespec m_reference{};  // the watcher thread's own
};
