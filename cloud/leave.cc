#include "cloud/leave.h"

#include <string>

#include "client/cmclient.h"
#include "client/node_client.h"
#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "service/control_codes.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"

namespace {

// The cloud removes this node's entry. False when it refused for any reason but that it no
// longer lists the node; *attempts is the number of exchanges made.
bool AskToLeave(const DLeaveTiming& timing, uint32_t* attempts) {
  const DNodeIdentity self = NodeIdentity();
  DConmanClient client(self.facts.Clid(), self.cloudId);
  client.SetTimeouts(timing.answerTimeoutMs, timing.transmissions);
  client.SetBusyPause(timing.busyPauseMs);
  ConfineToNodeInterface(&client);
  DNetAddr anchor;
  const ClStatus status = client.Leave(self.cloudName.Text(), &anchor);
  // Even a request that went unanswered counts as one attempt.
  if (client.ExchangeCount() > *attempts) *attempts = client.ExchangeCount();
  if (status == CLSTATUS_SUCCESS) return true;
  g_eventLog.Report(CMEV_LEAVEFAIL, status, self.cloudName.CStr(), std::to_string(*attempts).c_str());
  return status == CLSTATUS_NOTMEMBER;
}

// Every start-up value ("CloudName", "NodeName", "CloudId", "StartupMode", "DirectoryInstance")
// goes with the Parameters key. A component key that cannot be opened leaves nothing to delete.
bool DeleteParameters() {
  CLRegKey engine("", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (!engine.Ok()) return true;
  {
    CLRegKey params(kParametersKey, engine, RK_READ | RK_WRITE | RK_OPEN);
    if (params.Ok() && !params.DeleteTree()) return false;
  }
  return engine.DeleteSubKey(kParametersKey);
}

// Under the directory lock: the directory, its reverse map and its instance, then the start-up
// values.
bool ForgetCloud() {
  if (!NodeDir().TryLock()) {
    g_eventLog.Report(CMEV_LEAVEBUSY);
    return false;
  }
  const bool reset = NodeDir().ResetDirectory(false) == CLSTATUS_SUCCESS;
  const bool deleted = DeleteParameters();
  if (!reset || !deleted) g_eventLog.Report(CMEV_REGUPD);
  NodeDir().Unlock();
  return reset && deleted;
}

}  // namespace

bool CompleteLeave(uint32_t shutCmd, const DLeaveTiming& timing) {
  TREVEL_ASSERT_F(shutCmd == SHUT_LEAVE_CLOUD || shutCmd == SHUT_END_CLOUD, "shutCmd %u", shutCmd);
  uint32_t attempts = 1;
  if (shutCmd == SHUT_LEAVE_CLOUD && !AskToLeave(timing, &attempts)) return false;
  g_eventLog.Report(CMEV_LEFTCLOUD, EventCountData(attempts), g_cloudName.Get().CStr());
  return ForgetCloud();
}
