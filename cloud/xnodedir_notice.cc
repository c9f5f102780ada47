// The change notices of the node directory store: an anchor's multicast of a change it committed,
// and every node's application of the notices it hears.
#include <string>

#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "messaging/send.h"
#include "node/globals.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"
#include "wire/protocol.h"
#include "wire/tags.h"

namespace {

bool IsNoticeTag(uint16_t tag) {
  return tag == CMMSG_NODE_ADDED || tag == CMMSG_NODE_REMOVED || tag == CMMSG_NODE_CHANGED;
}

void ReportAdded(ClStatus status, const DNodeFacts& facts, const std::string& sender) {
  if (status != CLSTATUS_SUCCESS) {
    g_eventLog.Report(CMEV_UPD_ADDFAIL, status, facts.NodeNameCStr(), sender.c_str());
    return;
  }
  g_eventLog.Report(CMEV_UPD_ADDOK, facts.NodeNameCStr(), facts.Clid().ToText(2).c_str(),
                    facts.PermaClid().ToText().c_str(), facts.NetAddr().ToText().c_str(), sender.c_str());
}

void ReportOutcome(ClStatus status, uint32_t okEvent, uint32_t failEvent, const DNodeFacts& facts,
                   const std::string& sender) {
  if (status == CLSTATUS_SUCCESS) {
    g_eventLog.Report(okEvent, facts.NodeNameCStr(), sender.c_str());
  } else {
    g_eventLog.Report(failEvent, status, facts.NodeNameCStr(), sender.c_str());
  }
}

}  // namespace

// A build failure (no room, no memory) stays in the message's status, which the send returns.
ClStatus DExtNodeDir::SendUpdateNotice(uint16_t tag, const DNodeFacts& facts) {
  const DNodeIdentity self = NodeIdentity();
  if (!self.facts.IsAnchor()) return CLSTATUS_SUCCESS;
  DConmanMsg notice = DConmanMsg::Transmit(kNoticeCapacity, tag, self.facts.Clid(), 0);
  static_cast<void>(notice.AppendString(ELEM_CLOUD_NAME, self.cloudName.Text()));
  static_cast<void>(notice.AppendCloudId(ELEM_CLOUD_ID, self.cloudId));
  static_cast<void>(notice.AppendFacts(ELEM_NODE_FACTS, facts));
  return SendMessage(notice, DNetAddr(ReadMulticastAddress().addr));
}

void DExtNodeDir::ApplyUpdateNotice(DConmanMsg& notice) {
  const uint16_t tag = notice.MessageTag();
  DClid sender;
  DNodeFacts facts;
  if (!notice.GetClid(true, ELEM_SENDER, &sender) || !IsNoticeTag(tag)) return;
  if (!notice.GetFacts(true, ELEM_NODE_FACTS, &facts) || facts.DbInstance() == BADINSTANCE) return;
  // A busy directory drops the notice: whatever holds the lock is changing the directory anyway,
  // and a node left behind is brought up to date by synchronisation.
  if (!TryLock()) return;
  const uint32_t expected = NextInstance();
  if (expected != BADINSTANCE && facts.DbInstance() == expected) {
    ApplyExpected(tag, facts, sender);
  } else {
    ReportUnexpected(facts, expected, sender);
  }
  Unlock();
}

// The engine hears the change on every node, even when an anchor's registry refused it; the
// instance moves only when both took it. An instance that did not move makes the next notice
// one from ahead, which brings synchronisation. A node that would make the directory larger than
// a cloud can be goes nowhere: notices are input from the network, and the size limit is what
// every reader of the directory relies on. On an anchor the entry and the instance are one
// registry transaction, with the engine asked inside it as a coordinator's change does.
void DExtNodeDir::ApplyExpected(uint16_t tag, const DNodeFacts& facts, DClid sender) {
  if (tag == CMMSG_NODE_ADDED) {
    const ClStatus room = g_localFacts.IsAnchor() ? CheckRegistryRoom() : CheckEngineRoom();
    if (!room.IsSuccess()) {
      ReportAdded(room, facts, NodeNameOf(sender));
      return;
    }
  }
  if (!g_localFacts.IsAnchor()) {
    if (ApplyToEngine(tag, facts) == CLSTATUS_SUCCESS) static_cast<void>(SetInstance(facts.DbInstance()));
    return;
  }
  const std::string senderName = NodeNameOf(sender);
  bool stored = false;
  const bool committed = RunRegTransaction([&] {
    const ClStatus registry = ApplyToRegistry(tag, facts, senderName);
    const ClStatus engine = ApplyToEngine(tag, facts);
    stored = engine == CLSTATUS_SUCCESS && registry == CLSTATUS_SUCCESS && StoreInstance(facts.DbInstance());
    return true;
  });
  if (committed && stored) TakeInstance(facts.DbInstance());
}

ClStatus DExtNodeDir::ApplyToRegistry(uint16_t tag, const DNodeFacts& facts, const std::string& sender) {
  ClStatus status;
  if (tag == CMMSG_NODE_ADDED) {
    status = FindDuplicate(facts);
    if (status == CLSTATUS_SUCCESS) status = WriteEntry(facts, true);
    ReportAdded(status, facts, sender);
  } else if (tag == CMMSG_NODE_REMOVED) {
    status = DeleteEntry(facts.NodeName());
    ReportOutcome(status, CMEV_UPD_REMOK, CMEV_UPD_REMFAIL, facts, sender);
  } else {
    status = WriteEntry(facts, false);
    ReportOutcome(status, CMEV_UPD_CHGOK, CMEV_UPD_CHGFAIL, facts, sender);
  }
  return status;
}

ClStatus DExtNodeDir::ApplyToEngine(uint16_t tag, const DNodeFacts& facts) {
  if (tag == CMMSG_NODE_ADDED) return m_engine.JNodeDirAdd(facts);
  if (tag == CMMSG_NODE_REMOVED) return m_engine.JNodeDirRemove(facts);
  return m_engine.JNodeDirChange(facts);
}

// A notice from ahead means this node missed changes; one from behind is old news. An anchor
// whose stored instance is 0 knows no instance at all, so every notice sends it to synchronise.
void DExtNodeDir::ReportUnexpected(const DNodeFacts& facts, uint32_t expected, DClid sender) {
  const uint32_t received = facts.DbInstance();
  g_eventLog.Report(CMEV_UNEXPINST, NodeNameOf(sender).c_str(), std::to_string(received).c_str(),
                    std::to_string(expected).c_str());
  if (expected != BADINSTANCE && !InstanceIsAhead(received, expected)) return;
  if (DDirSyncRequester* sync = m_sync.load()) static_cast<void>(sync->RequestSync(0));
}
