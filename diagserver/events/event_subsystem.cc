#include "diagserver/events/event_subsystem.h"

#include "diagserver/report/diagnostic_subsystem.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {

com::HRESULT CAstEventSubsystem::Init() {
  readerThread_ = WorkerThread::Create();
  processThread_ = WorkerThread::Create();
  if (readerThread_ == nullptr || processThread_ == nullptr) return com::E_OUTOFMEMORY;
  reader_ = std::make_unique<EventReader>(queue_, processThread_->Work());
  reader_->Prepare();
  readerThread_->Start([this] { reader_->Run(*readerThread_); });
  processThread_->Start([this] { Process(); });
  return com::S_OK;
}

void CAstEventSubsystem::Process() {
  for (;;) {
    CLTracefile::Trace("Waiting to process events\n");
    if (!processThread_->WaitForWork(processThread_->Work())) return;
    CLTracefile::Trace("Processing events\n");
    while (std::unique_ptr<AstEvent> event = queue_.Remove()) {
      CLTracefile::Trace("Dequeued event\n");
      CLTracefile::Trace("Diagnosing event\n");
      static_cast<void>(DiagnosticSubsystem().Get().Diagnose(*event));
    }
  }
}

ProcessWide<CAstEventSubsystem>& EventSubsystem() {
  static ProcessWide<CAstEventSubsystem> subsystem;
  return subsystem;
}

}  // namespace harrowd
