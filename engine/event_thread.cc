/*
 * Loops on the engine's event wait and passes each record to HandleRecord, whose non-zero status
 * ends the thread. Stopping works through m_cancel, which makes the pending wait return with a
 * failure status; Run tells this from a real failure by asking whether m_cancel was cancelled.
 */
#include "engine/event_thread.h"

#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/trace.h"

namespace {

// The pick identifiers that have a PickNode thread.
constexpr uint32_t kPickIds = 2;

}  // namespace

DEventThd::DEventThd(DVortanIf* engine, DEngineEventTarget* target)
    : DSuspThdBase("Event", 0), m_engine(engine), m_target(target) {}

// Done here and not left to the base destructor, where m_cancel would be gone and
// CancelBlockingWait would no longer reach this class.
DEventThd::~DEventThd() { Kill(); }

ClStatus DEventThd::Run() {
  for (;;) {
    EngineEventRecord record{};
    const ClStatus status = m_engine->WaitEngineEvent(&record, &m_cancel);
    if (status != CLSTATUS_SUCCESS) {
      // A wait given up by Stop is the end the service asked for, not a failure.
      if (!m_cancel.Cancelled()) g_eventLog.Report(CMEV_READEVT, status);
      return status;
    }
    const ClStatus end = HandleRecord(record);
    if (end != CLSTATUS_SUCCESS) return end;
  }
}

ClStatus DEventThd::HandleRecord(const EngineEventRecord& record) {
  if (record.kind != kEngineEventKind) return CLSTATUS_STRUCTURE_MISMATCH;
  switch (record.subtype) {
    case ENGINE_EVENT_RESYNC_NODEDIR:
      if (m_target != nullptr) {
        m_target->RequestResync(record.argument);
      } else {
        Trace("engine asks for resync to %u; no synchronisation runs", record.argument);
      }
      break;
    case ENGINE_EVENT_PICK_NODE:
      // RequestPick accepts only 0 and 1, so an argument of 2 or more is dropped without a trace
      // and the thread goes on.
      if (record.argument >= kPickIds) break;
      if (m_target != nullptr) {
        m_target->RequestPick(record.argument);
      } else {
        Trace("engine asks for pick %u; no pick-node threads run", record.argument);
      }
      break;
    default:
      // The record's raw bytes go into the log entry, and an unknown subtype does not end the
      // thread.
      g_eventLog.Report(CMEV_UNKCMEVT, std::as_bytes(std::span(&record, 1)));
  }
  return CLSTATUS_SUCCESS;
}
