// The Shutdown thread, in the order of its steps: count the cloud, settle a leave, give the
// anchor role up now when the stop asks for it, tell the engine, then the role change that waits
// for the next start.
#include "cloud/shutdown.h"

#include <string>

#include "client/cmclient.h"
#include "client/node_client.h"
#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "common/regkey.h"
#include "engine/vortanif.h"
#include "node/globals.h"
#include "node/startup_mode.h"
#include "service/control_codes.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/trace.h"

namespace {

// What a node gives its anchor role up for: rejoin, discard its directory, ask for the role again.
constexpr uint32_t kRejoinAsAnchorAgain = kStartupRejoin | kStartupDiscard | kStartupAnchor;

// The cloud as the local registry directory shows it, walked without the directory lock (a read
// only). A walk that stops before the end (an entry that cannot be read, or one deleted under the
// walk) saw only part of the cloud, which could make a leave end a cloud that has other nodes: it
// counts as nothing seen. REQUIRES: this node is an anchor (a non-anchor keeps no directory).
DCloudCount CountLocalDirectory() {
  DCloudCount count;
  DirectoryEnumerator entries;
  while (entries.Next()) {
    const DNodeFacts& entry = entries.Current();
    if (!entry.IsAnchor()) {
      ++count.nonAnchors;
      continue;
    }
    ++count.anchors;
    count.anchorVotes += entry.VoteCount();
  }
  if (entries.Status() == CLSTATUS_NO_MORE_ENTRIES) return count;
  Trace("shutdown: directory walk ended early (%#x); cloud not counted", entries.Status().Code());
  return DCloudCount();
}

// "StartupMode" for the node's next start; CMEV_REGUPD when it cannot be written.
bool WriteNextStartupMode(uint32_t startupMode) {
  CLRegKey params(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (params.Ok() && params.WriteDword(kStartupModeValue, startupMode)) return true;
  g_eventLog.Report(CMEV_REGUPD);
  return false;
}

}  // namespace

DShutdownThd::DShutdownThd(uint32_t* shutCmd, int32_t* shutArg, platform::Event* doneEvent)
    : DOnDemandThdBase("Shutdown", 0), m_shutCmd(shutCmd), m_shutArg(shutArg), m_doneEvent(doneEvent) {}

DShutdownThd::~DShutdownThd() { Kill(); }

ClStatus DShutdownThd::Run() {
  m_command = *m_shutCmd;
  m_anchorRequest = *m_shutArg;
  const DNodeFacts self = g_localFacts.Get();
  const DCloudCount count = self.IsAnchor() ? CountLocalDirectory() : DCloudCount();
  if (m_command == SHUT_LEAVE_CLOUD) SettleLeaveRequest(count);
  if (GivesUpAnchorNow(m_command, m_anchorRequest, self.IsAnchor(), count, self.VoteCount())) {
    m_anchorRequest = 0;
    GiveUpAnchorNow();
  }
  g_eventLog.Report(CMEV_SHUTDOWN);
  TellEngine();
  MakeDeferredRoleChange(count);
  *m_shutCmd = m_command;
  *m_shutArg = m_anchorRequest;
  m_doneEvent->Set();
  return CLSTATUS_SUCCESS;
}

// A leave needs the cloud's quorum, and a cloud with non-anchors needs an anchor: either lacking,
// the leave becomes a plain stop. The last node of all ends the cloud instead.
void DShutdownThd::SettleLeaveRequest(const DCloudCount& count) {
  const ClStatus quorum = g_vortanIf.JQuorumState();
  ClStatus refusal = quorum == CLSTATUS_LACK_OF_QUORUM ? quorum : CLSTATUS_SUCCESS;
  if (refusal == CLSTATUS_SUCCESS) {
    switch (SettleLeave(g_localFacts.IsAnchor(), count)) {
      case DLeaveOutcome::kLeave: return;
      case DLeaveOutcome::kEndCloud:
        m_command = SHUT_END_CLOUD;
        m_anchorRequest = 0;
        return;
      case DLeaveOutcome::kLastAnchor: refusal = CLSTATUS_LASTANCHOR; break;
    }
  }
  g_eventLog.Report(CMEV_LEAVEFAIL, refusal, g_cloudName.Get().CStr(), "0");
  m_command = SHUT_STOP;
  m_anchorRequest = 0;
}

// The engine drops the role first; only then does the next start ask for it again, and only then
// is the cloud told. An engine that refuses leaves the node an anchor everywhere.
void DShutdownThd::GiveUpAnchorNow() {
  if (g_vortanIf.JNodeLoseAnchority() != CLSTATUS_SUCCESS) return;
  if (!WriteNextStartupMode(kRejoinAsAnchorAgain)) return;
  BecomeNonAnchor();
}

// An engine that refuses the stop makes it a plain one with no role change.
void DShutdownThd::TellEngine() {
  if (g_vortanIf.JShutdown(m_command) == CLSTATUS_SUCCESS) return;
  m_command = SHUT_STOP;
  m_anchorRequest = 0;
}

void DShutdownThd::MakeDeferredRoleChange(const DCloudCount& count) {
  switch (DeferredRoleChange(m_anchorRequest, g_localFacts.IsAnchor(), count)) {
    case DDeferredRole::kNone:
      return;
    case DDeferredRole::kBecomeAnchor:
      g_eventLog.Report(CMEV_DEFERANCHOR);
      WriteNextStartupMode(kStartupRejoin | kStartupAnchor);
      return;
    case DDeferredRole::kOnlyAnchor:
      g_eventLog.Report(CMEV_BENOTANCHFAIL, CLSTATUS_LASTANCHOR, "0");
      return;
    case DDeferredRole::kGiveUpAnchor:
      if (BecomeNonAnchor()) WriteNextStartupMode(kStartupRejoin);
      return;
  }
}

bool DShutdownThd::BecomeNonAnchor() {
  const DNodeIdentity self = NodeIdentity();
  DConmanClient client(self.facts.Clid(), self.cloudId);
  ConfineToNodeInterface(&client);
  DNodeFacts facts;
  DNetAddr anchor;
  const ClStatus status = client.SetAnchor(self.cloudName.Text(), -1, &facts, &anchor);
  const uint32_t attempts = client.ExchangeCount();
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_BENOTANCHFAIL, status, std::to_string(attempts).c_str());
    return false;
  }
  g_eventLog.Report(CMEV_BECOMENOTANCHOR, EventCountData(attempts));
  return true;
}
