// CAstEventSubsystem, the event subsystem: brings the engine's events into the server. The reader
// thread (event_reader.h) queues every event written to the engine's log after the server
// started; the processing thread takes them off the queue one at a time and hands each to the
// diagnostic subsystem, which may build a whole technical report meanwhile while the reader goes
// on queueing. Made once per process; destroying it stops both threads, each after its current
// work.
// Safe for concurrent use.
#pragma once

#include <memory>

#include "diagserver/events/event_queue.h"
#include "diagserver/events/event_reader.h"
#include "diagserver/events/worker_thread.h"
#include "diagserver/process_wide.h"
#include "platform/com/hresult.h"

namespace harrowd {

class CAstEventSubsystem {
 public:
  // Starts the reader, then the processing thread; E_OUTOFMEMORY when their events cannot be made.
  com::HRESULT Init();

 private:
  void Process();

  EventQueue queue_;
  std::unique_ptr<EventReader> reader_;
  // Declared last, so that the threads stop before what they use goes.
  std::unique_ptr<WorkerThread> readerThread_;
  std::unique_ptr<WorkerThread> processThread_;
};

// The process's instance.
ProcessWide<CAstEventSubsystem>& EventSubsystem();

}  // namespace harrowd
