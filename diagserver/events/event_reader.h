// The event reader: waits until the engine's event log changes, reads the records written since
// the server started (2500 bytes at a time), turns each into an AstEvent with its message text
// formatted from its source's registered message file, and queues them for the processing
// thread, which it then wakes. The change notification is the event log store's inotify watch,
// armed once, before the position is taken, so that nothing written after start goes unseen.
// A record whose source has no usable message file ends the read cycle: it is dropped, the rest
// of the block waits for the next change, and reading resumes after it.
// Owned by the event subsystem; Prepare runs on the thread that makes the subsystem, Run on the
// reader thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diagserver/report/ast_event.h"
#include "diagserver/events/engine_log.h"
#include "diagserver/events/event_queue.h"
#include "diagserver/events/worker_thread.h"
#include "platform/eventlog_watch.h"
#include "platform/sync.h"

namespace harrowd {

// Bytes asked for by each read. A record larger than this is read with a buffer of its size.
inline constexpr size_t kEventReadBuffer = 2500;

class EventReader {
 public:
  EventReader(EventQueue& queue, platform::Event& processWork) : queue_(queue), processWork_(processWork) {}

  // Opens the log, arms the change notification and places the position after the last record.
  void Prepare();
  // The reader thread's body, until `thread` is stopped.
  void Run(WorkerThread& thread);
  // One read cycle: the events read since the last, in order. The reader thread's work after each
  // change; not for other threads while it runs.
  std::vector<std::unique_ptr<AstEvent>> ReadCycle();

 private:
  // The records of one block into `events`; false when a record ended the cycle.
  bool TakeRecords(std::span<const uint8_t> block, std::vector<std::unique_ptr<AstEvent>>* events);

  EventQueue& queue_;
  platform::Event& processWork_;
  EngineLog log_;
  std::optional<platform::EventStoreWatcher> watcher_;
};

}  // namespace harrowd
