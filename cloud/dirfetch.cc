// The directory fetch of a node that start-up left without a directory: every entry from an
// anchor, into the engine's copy and, on an anchor, into the registry.
#include <string>
#include <vector>

#include "client/cmclient.h"
#include "client/node_client.h"
#include "cloud/dirent.h"
#include "cloud/retry_series.h"
#include "cloud/startup.h"
#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "node/globals.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"

namespace {

// One pass from an empty directory; the first failure ends it with its status.
class DFetchPass {
 public:
  DFetchPass(platform::Event& stop, const DStartupTiming& timing, DNetAddr* anchor)
      : m_stop(stop), m_anchor(anchor), m_self(NodeIdentity()),
        m_client(m_self.facts.Clid(), m_self.cloudId) {
    m_client.SetTimeouts(timing.answerTimeoutMs, timing.transmissions);
    ConfineToNodeInterface(&m_client);
  }

  ClStatus Run();

 private:
  ClStatus StartEmpty();
  ClStatus FetchEntry(const std::string& name);

  platform::Event& m_stop;
  DNetAddr* m_anchor;
  const DNodeIdentity m_self;
  DConmanClient m_client;
  const bool m_keepsDirectory = m_self.facts.IsAnchor();
};

ClStatus DFetchPass::Run() {
  ClStatus status = StartEmpty();
  std::vector<std::string> names;
  uint32_t instance = 0;
  if (status == CLSTATUS_SUCCESS) {
    status = m_client.ListNames(m_self.cloudName.Text(), &names, &instance, m_anchor);
  }
  if (status != CLSTATUS_SUCCESS) return status;
  // More names than a cloud can have is no directory to take, not even in part.
  if (names.size() > DClid::GROUP_SIZE) return CLSTATUS_DIRFULL;
  // An instance that cannot be recorded would leave the node comparing against a wrong one.
  if (!NodeDir().SetInstance(instance)) return CLSTATUS_REGWRITE;
  for (const std::string& name : names) {
    if (m_stop.Wait(0) == platform::WaitStatus::kSignalled) {
      return ClStatus::Win32(platform::kErrorCancelled);
    }
    status = FetchEntry(name);
    if (status != CLSTATUS_SUCCESS) return status;
  }
  return CLSTATUS_SUCCESS;
}

// An anchor keeps an empty registry directory to fill; the engine's copy is emptied in any case,
// and a copy that could not be emptied fails the pass: the fetch only adds, so the entries it
// kept of nodes the anchor no longer lists would stay in the engine for good.
ClStatus DFetchPass::StartEmpty() {
  const ClStatus status = NodeDir().ResetDirectory(m_keepsDirectory);
  const ClStatus engine = g_vortanIf.JNodeDirReset(kNodeDirResetEmpty);
  return status.IsSuccess() ? engine : status;
}

ClStatus DFetchPass::FetchEntry(const std::string& name) {
  DNodeFacts facts;
  ClStatus status = m_client.GetFactsByName(m_self.cloudName.Text(), name, &facts, m_anchor);
  if (status == CLSTATUS_SUCCESS) status = g_vortanIf.JNodeDirAdd(facts);
  if (status == CLSTATUS_SUCCESS && m_keepsDirectory) status = WriteEntry(facts, false);
  return status;
}

}  // namespace

// Under the directory lock for the whole fetch; a failed pass is retried from an empty directory,
// through an anchor found again, a period after it began.
bool FetchDirectory(platform::Event& stop, DNetAddr anchor, const DStartupTiming& timing) {
  if (!NodeDir().TryLock()) {
    g_eventLog.Report(CMEV_GETNODEDIRBUSY);
    return false;
  }
  DFailureSeries failures;
  bool fetched = false;
  for (;;) {
    const uint32_t passStart = platform::TickCount();
    const ClStatus status = DFetchPass(stop, timing, &anchor).Run();
    if (status == CLSTATUS_SUCCESS) {
      fetched = true;
      break;
    }
    if (failures.Note(status)) g_eventLog.Report(CMEV_GETNODEDIR, status);
    if (!WaitOutPeriod(stop, passStart, timing.retryPeriodMs)) break;
    anchor = DNetAddr();
  }
  NodeDir().Unlock();
  if (fetched && failures.Reported()) g_eventLog.Report(CMEV_GETNODEDIROK);
  return fetched;
}
