/*
 * Turns a request for a directory instance into a run on the Synch thread: the request stores the
 * target and starts the thread, which builds a fresh source and hands everything to a DSynchRun.
 */
#include "cloud/synch.h"

#include "cloud/synch_run.h"
#include "messaging/requests.h"
#include "messaging/service_threads.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/trace.h"

DSynchThd* g_synchThd = nullptr;

// The stop event is manual-reset and never reset here, so one Stop ends every later wait and
// request.
DSynchThd::DSynchThd(DExtNodeDir& store, DVortanIf& engine, SourceMaker makeSource,
                     std::function<void()> releaseSubordinate)
    : DOnDemandThdBase("Synch", 0),
      m_store(store),
      m_engine(engine),
      m_makeSource(std::move(makeSource)),
      m_releaseSubordinate(std::move(releaseSubordinate)),
      m_stop(MakeEvent(platform::ResetMode::kManual)),
      m_retryIntervalMs(ReadConmanDword(kParamDirectorySyncRetry)) {}

DSynchThd::~DSynchThd() {
  Stop();
  Kill();
}

bool DSynchThd::RequestSync(uint32_t targetInstance) {
  if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) return false;
  // Stored before Start, so a new run finds it; a run under way reads the same atomic when a pass
  // finds the directory current.
  m_target.store(targetInstance);
  if (Start()) return true;
  g_eventLog.Report(CMEV_CRETHREAD, Name());
  return false;
}

ClStatus DSynchThd::Run() {
  const std::unique_ptr<DSyncSource> source = m_makeSource();
  DSynchRun run(m_store, m_engine, *source, m_stop, m_retryIntervalMs, m_releaseSubordinate);
  const ClStatus result = run.Run(m_target);
  Trace("directory sync run ended: %#x", result.Code());
  return result;
}

void DSynchThd::ReleaseServiceSubordinate() {
  if (DRequestThd* requests = g_requestThd) requests->PostReleaseSubordinate();
}
