// The coordinator of a directory update: it checks the change against its own directory, gives
// the node its facts, asks every other live anchor to prepare, commits or aborts, and answers the
// requester. The request thread waits here while the anchors answer.
#include <chrono>
#include <optional>
#include <string>

#include "client/cmclient.h"
#include "engine/live_anchors.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"
#include "service/conman_metrics.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "update/update_processor.h"

namespace {

// The update requests as the metrics count them; a command outside the protocol is not one.
std::optional<RequestKind> RequestKindOf(uint32_t command) {
  switch (command) {
    case COMMAND_ADD_NODE: return RequestKind::kJoin;
    case COMMAND_REMOVE_NODE: return RequestKind::kLeave;
    case COMMAND_CHANGE_ADDRESS: return RequestKind::kChangeAddress;
    case COMMAND_CHANGE_ANCHOR: return RequestKind::kSetAnchor;
    default: return std::nullopt;
  }
}

}  // namespace

void DUpdateProcessor::CompleteAsCoordinator() {
  const auto begun = std::chrono::steady_clock::now();
  DNodeFacts stored;
  ClStatus status = Validate(&stored);
  if (status == CLSTATUS_SUCCESS && m_dbUpdate.m_command != COMMAND_ADD_NODE) {
    status = CheckRequesterAddress(stored);
  }
  if (status == CLSTATUS_SUCCESS) status = Prepare();
  if (status == CLSTATUS_SUCCESS) status = Distribute();
  if (status == CLSTATUS_NODEDIR_BUSY && m_coordination.MustGiveWay() && m_dbUpdate.m_request) {
    return GiveWay();
  }
  Finish(status);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
  ConmanMetrics().CountUpdate(status == CLSTATUS_SUCCESS, took.count());
}

// Nothing is recorded or reported: the request is not over. The prepare of precedence waits in
// the queue ahead of the held request, which finds this node its subordinate and waits on.
void DUpdateProcessor::GiveWay() {
  DConmanMsg request = std::move(*m_dbUpdate.m_request);
  const DNetAddr source = m_dbUpdate.requesterAddr;
  m_coordination.End();
  Reset();
  m_store.Unlock();
  HoldUpdateRequest(request, source, platform::TickCount());
}

// A subordinate also checks that it is at the coordinator's instance and, for a join, that the
// new identifiers are not in its directory already.
ClStatus DUpdateProcessor::Validate(DNodeFacts* stored) {
  DNodeFacts& facts = m_dbUpdate.m_facts;
  const uint32_t command = m_dbUpdate.m_command;
  if (m_nodeRole == ROLE_SUBORDINATE_WANNABE) {
    if (facts.DbInstance() != m_store.NextInstance()) return CLSTATUS_STALE_NODEDIR;
    if (command == COMMAND_ADD_NODE && m_store.CheckDuplicate(facts) != CLSTATUS_SUCCESS) {
      return CLSTATUS_DUPLICLID;
    }
  }
  if (command < COMMAND_ADD_NODE || command > COMMAND_CHANGE_ANCHOR) return CLSTATUS_INVALID_OP;
  if (command == COMMAND_ADD_NODE) return ValidateJoin();
  if (facts.Clid().IsNull()) {
    return command == COMMAND_REMOVE_NODE ? CLSTATUS_NOTMEMBER : CLSTATUS_CONMANFAIL;
  }
  return m_store.ReadEntry(facts.NodeName(), stored) == CLSTATUS_SUCCESS ? CLSTATUS_SUCCESS
                                                                         : CLSTATUS_NOTMEMBER;
}

// A leave, an address change or a change of the anchor role speaks for a node that is in the
// directory. From the address the entry records it is the node itself; from any other it may be
// the node after a move or a reinstall, which is believed only while the engine hears nothing of
// the node, or a forgery, which is refused while the node lives.
ClStatus DUpdateProcessor::CheckRequesterAddress(const DNodeFacts& stored) {
  if (stored.NetAddr().Ip() == m_dbUpdate.requesterAddr.Ip()) return CLSTATUS_SUCCESS;
  if (EngineHearsNothingOf(m_engine, stored.Clid())) return CLSTATUS_SUCCESS;
  m_untrusted.Note(RequestOfCommand(m_dbUpdate.m_command), m_dbUpdate.requester,
                   m_dbUpdate.requesterAddr);
  return CLSTATUS_ACCESS_DENIED;
}

// A node already present is answered with its stored facts and how they differ from the join:
// another address (DA), another role, type or vote count (DP), or none.
ClStatus DUpdateProcessor::ValidateJoin() {
  DNodeFacts& facts = m_dbUpdate.m_facts;
  DNodeFacts stored;
  if (m_store.ReadEntry(facts.NodeName(), &stored) != CLSTATUS_SUCCESS) return CLSTATUS_SUCCESS;
  const DNodeFacts asked = facts;
  facts = stored;
  facts.SetDbInstance(m_store.CurrentInstance());
  if (!(stored.NetAddr() == asked.NetAddr())) return CLSTATUS_ALREADYMEMBERDA;
  if (stored.IsAnchor() != asked.IsAnchor() || stored.Type() != asked.Type() ||
      stored.VoteCount() != asked.VoteCount()) {
    return CLSTATUS_ALREADYMEMBERDP;
  }
  return CLSTATUS_ALREADYMEMBER;
}

// The facts as the update will write them, with the instance the change will produce; the
// coordinator marks the votes of every anchor it adds or changes.
ClStatus DUpdateProcessor::Prepare() {
  DNodeFacts& facts = m_dbUpdate.m_facts;
  if (m_dbUpdate.m_command == COMMAND_ADD_NODE) {
    const std::string name(facts.NodeName());
    const DNodeFacts asked = facts;
    const ClStatus status = m_store.NewNodeFacts(name, &facts, asked.NetAddr(), asked.IsAnchor(),
                                                 asked.Type(), asked.VoteCount());
    if (status != CLSTATUS_SUCCESS) return status;
  } else {
    facts.SetDbInstance(m_store.NextInstance());
  }
  const bool marks = m_dbUpdate.m_command == COMMAND_ADD_NODE ||
                     m_dbUpdate.m_command == COMMAND_CHANGE_ANCHOR;
  if (marks && facts.IsAnchor()) facts.SetVotes(facts.Votes() | VOTES_ANCHOR_MARK);
  return facts.DbInstance() == BADINSTANCE ? CLSTATUS_ILLEGALDIRENT : CLSTATUS_SUCCESS;
}

// An update needs the live anchors; when this anchor is the only one it commits on its own.
ClStatus DUpdateProcessor::Distribute() {
  if (!CollectLiveAnchors(m_engine, &m_dbUpdate.m_anchors)) return CLSTATUS_LACK_OF_QUORUM;
  const DClidList& anchors = m_dbUpdate.m_anchors;
  const bool alone = anchors.Size() == 1 && anchors[0] == g_localFacts.Clid();
  if (!alone) {
    // Another coordinator's prepare waits for this node: that update goes first, and nobody has
    // been asked for this one yet.
    if (m_coordination.MustGiveWay()) return CLSTATUS_NODEDIR_BUSY;
    // A leaving anchor is not asked about its own removal.
    if (m_dbUpdate.m_command == COMMAND_REMOVE_NODE) {
      m_dbUpdate.m_anchors.RemoveAll(m_dbUpdate.requester);
    }
    const ClStatus status = PrepareAnchors();
    if (status != CLSTATUS_SUCCESS) return status;
  }
  const ClStatus status = Commit();
  return status == CLSTATUS_SUCCESS ? status : Abort(status);
}

// The first refusal ends the prepare, and its status becomes the update's. A prepare of another
// coordinator with precedence ends it too: this node gives way, and its requester is answered
// busy.
ClStatus DUpdateProcessor::PrepareAnchors() {
  const DNodeIdentity self = NodeIdentity();
  DConmanMsg prepare = DConmanMsg::Transmit(kUpdateCapacity, CMMSG_UPDATE_PREPARE,
                                            self.facts.Clid(), kSequencePlaceholder);
  prepare.AppendString(ELEM_CLOUD_NAME, self.cloudName.Text());
  prepare.AppendU16(ELEM_UPDATE_COMMAND, static_cast<uint16_t>(m_dbUpdate.m_command));
  prepare.AppendFacts(ELEM_NODE_FACTS, m_dbUpdate.m_facts);
  uint32_t acks = 0;
  std::optional<DConmanMsg> refusal;
  const ClStatus status =
      AskAnchors(&prepare, true, ReplyTag(CMMSG_UPDATE_PREPARE), &acks, &refusal);
  if (status == CLSTATUS_CANCELLED) return Abort(CLSTATUS_NODEDIR_BUSY);
  if (status == CLSTATUS_REJECTED) {
    // A refusal without a status of its own stays CLSTATUS_REJECTED.
    uint32_t refused = 0;
    if (!refusal->GetU32(true, ELEM_STATUS, &refused)) return Abort(CLSTATUS_REJECTED);
    ReportRefusal(*refusal, ClStatus::FromCode(refused));
    return Abort(ClStatus::FromCode(refused));
  }
  if (status != CLSTATUS_SUCCESS) return Abort(status);
  TREVEL_ASSERT_F(acks == m_dbUpdate.m_anchors.Size(), "acks %u of %zu anchors", acks,
                  m_dbUpdate.m_anchors.Size());
  m_refusals = DFailureSeries();
  return CLSTATUS_SUCCESS;
}

// The refusing anchor is named, since the update's own outcome names only the node it was for:
// once per series, again only when another anchor refuses or one refuses with another status.
void DUpdateProcessor::ReportRefusal(DConmanMsg& refusal, ClStatus status) {
  DClid anchor;
  if (!refusal.GetClid(true, ELEM_SENDER, &anchor)) anchor = DClid::Null();
  if (anchor != m_refuser) m_refusals = DFailureSeries();
  m_refuser = anchor;
  if (!m_refusals.Note(status)) return;
  g_eventLog.Report(CMEV_UPDREFUSED, status, m_store.NodeNameOf(anchor).c_str(),
                    m_dbUpdate.m_facts.NodeNameCStr());
}

// Each writes the registry, tells the engine, multicasts the notice and takes the new instance.
ClStatus DUpdateProcessor::Commit() {
  DNodeFacts& facts = m_dbUpdate.m_facts;
  switch (m_dbUpdate.m_command) {
    case COMMAND_ADD_NODE: return m_store.AddNode(&facts);
    case COMMAND_REMOVE_NODE: return m_store.RemoveNode(facts.NodeName());
    default: return m_store.ChangeNode(&facts);
  }
}

// Tells the anchors that were asked to forget the update; whether they answer changes nothing.
ClStatus DUpdateProcessor::Abort(ClStatus status) {
  const DNodeIdentity self = NodeIdentity();
  DConmanMsg abort = DConmanMsg::Transmit(kUpdateCapacity, CMMSG_UPDATE_ABORT,
                                          self.facts.Clid(), kSequencePlaceholder);
  abort.AppendString(ELEM_CLOUD_NAME, self.cloudName.Text());
  uint32_t acks = 0;
  std::optional<DConmanMsg> refusal;
  IgnoreStatus(AskAnchors(&abort, false, ReplyTag(CMMSG_UPDATE_ABORT), &acks, &refusal));
  return status;
}

// The update's multicasts leave by this node's own interface, as every datagram of the service
// does, so they reach the anchors on the network the node serves. An anchor over which this node
// has precedence that answers a prepare busy is most often the subordinate of a coordinator that
// gives way to this one: it is asked again for one receive time-out before its refusal counts.
// An anchor with precedence that answers busy may be a coordinator that goes on, to which this
// node gives way at once. The first refusal of a prepare ends it; an abort asks every anchor.
ClStatus DUpdateProcessor::AskAnchors(DConmanMsg* message, bool prepare, uint16_t replyTag,
                                       uint32_t* ackCount, std::optional<DConmanMsg>* refusal) {
  const DNodeIdentity self = NodeIdentity();
  DConmanClient client(self.facts.Clid(), self.cloudId);
  client.SetMulticastInterfaces({self.facts.NetAddr()});
  client.SetSenderCheck(
      [this](DClid sender, const DNetAddr& source) { return m_store.IsAnchorAt(sender, source); });
  if (prepare) {
    const uint32_t own = self.facts.Clid().Value();
    client.SetBusyRepeatWindow(DConmanClient::kDefaultReceiveTimeoutMs,
                               [own](DClid anchor) { return anchor.Value() > own; });
    client.SetStopEvent(&m_coordination.GiveWayEvent());
  }
  return client.MultiTargetRequest(message, m_dbUpdate.m_anchors, ackCount, prepare, refusal,
                                   replyTag);
}

// The outcome is remembered for a repeat, reported, and sent to the requester; then the update is
// over and the directory free again.
void DUpdateProcessor::Finish(ClStatus status) {
  const std::string name(m_dbUpdate.m_facts.NodeName());
  m_list.Record({m_dbUpdate.sequence, m_dbUpdate.m_command, m_dbUpdate.requesterAddr, name},
                status);
  ReportOutcome(status);
  if (const std::optional<RequestKind> kind = RequestKindOf(m_dbUpdate.m_command)) {
    ConmanMetrics().CountRequest(*kind);
  }
  SendFinalReply(*m_dbUpdate.m_pResp, m_dbUpdate.m_command, status, m_dbUpdate.m_facts, name,
                 m_dbUpdate.requesterAddr);
  m_coordination.End();
  Reset();
  m_store.Unlock();
}

void DUpdateProcessor::ReportOutcome(ClStatus status) {
  const DNodeFacts& facts = m_dbUpdate.m_facts;
  const char* name = facts.NodeNameCStr();
  const std::string address = facts.NetAddr().ToText();
  const bool ok = status == CLSTATUS_SUCCESS;
  switch (m_dbUpdate.m_command) {
    case COMMAND_ADD_NODE:
      if (!ok) return g_eventLog.Report(CMEV_NODEADDERR, status, name);
      return g_eventLog.Report(CMEV_NODEADDED, name, facts.Clid().ToText().c_str(),
                               facts.PermaClid().ToText().c_str(), address.c_str());
    case COMMAND_REMOVE_NODE:
      if (!ok) return g_eventLog.Report(CMEV_NODEREMERR, status, name);
      return g_eventLog.Report(CMEV_NODEREMOVED, name);
    case COMMAND_CHANGE_ADDRESS:
      return g_eventLog.Report(ok ? CMEV_ADDRCHANGED : CMEV_ADDRCHGERR, name, address.c_str());
    default:
      if (!ok) return g_eventLog.Report(CMEV_VOTESCHGERR, status, name);
      return g_eventLog.Report(facts.IsAnchor() ? CMEV_VOTESCHANGEDA : CMEV_VOTESCHANGEDN, name,
                               std::to_string(facts.VoteCount()).c_str());
  }
}
