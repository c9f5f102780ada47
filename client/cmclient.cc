/*
 * Builds the client's requests, sends them over its channel and turns the replies into statuses
 * and output values. A single-anchor operation finds an anchor address if the caller has none,
 * builds a request, and passes it through ExchangeGrowing, Exchange and AwaitReply, which match
 * replies by tag and sequence number; directory changes add ExchangeBusyRetry on top.
 * MultiTargetRequest and FindAnchors run their own loops, because they gather answers from several
 * senders under one sequence number. Every wait is measured by TimeLeft against a tick-count
 * deadline, so no deadline may lie further ahead than the receive time-out.
 */
#include "client/cmclient.h"

#include <algorithm>
#include <array>

#include "client/hostaddrs.h"
#include "client/nodetype.h"
#include "client/sequence.h"
#include "client/socket_errors.h"
#include "common/progfile.h"
#include "platform/assert.h"
#include "platform/host.h"
#include "platform/sync_clock.h"
#include "service/params.h"
#include "service/status.h"
#include "service/wqueue.h"

namespace {

// An exchange gives up after this many failed receives.
constexpr uint32_t kMaxErrors = 8;
// The largest request: the leading elements, the longest cloud and node names, a cloud
// identifier, the longest program name and the buffer size (208 bytes), rounded up. Requests
// carrying names at their limits do not fit the 150 bytes a client request was once built in.
constexpr uint16_t kRequestCapacity = 256;
// Returned when a receive buffer cannot be set up, so that callers can tell a local failure from a
// network one.
constexpr ClStatus kErrorOutOfMemory = ClStatus::Win32(14);

// The computer name, when the system gives one.
std::optional<std::string> ThisComputer() {
  // A failed query shows up as an empty name, and the node name element is then left out of the
  // request. A longer name is cut to the limit, not refused.
  std::string name = platform::ComputerName();
  if (name.empty()) return std::nullopt;
  return name.substr(0, MAX_NODENAME_LENGTH);
}

// The program name is optional in a search: when it cannot be read, BuildFindAnchor sends the
// request without it.
std::optional<std::string> ProgramName() {
  std::array<char, 64> buffer{};
  const int length = ModuleBaseName(nullptr, buffer.data(), static_cast<int>(buffer.size()));
  if (length <= 0) return std::nullopt;
  return std::string(buffer.data(), std::min<size_t>(static_cast<size_t>(length),
                                                     kMaxProgramNameChars));
}

// A reply of this protocol version to the request with `sequence`; for a datagram that did not
// fit, only its tag and sequence can be checked.
bool AnswersRequest(DConmanMsg& message, uint16_t replyTag, uint32_t sequence) {
  // A reply without a sequence element never matches, whatever value is expected.
  uint32_t got = 0;
  return message.MessageTag() == replyTag && message.GetU32(true, ELEM_SEQUENCE, &got) &&
         got == sequence;
}

// A reply without a version element counts as one of another version. This is kept apart from
// AnswersRequest because a truncated datagram is matched without its version.
bool IsCurrentVersion(DConmanMsg& message) {
  uint16_t version = 0;
  return message.GetU16(true, ELEM_VERSION, &version) && version == CONMAN_PROTOCOL_VERSION;
}

// The statuses with which an anchor answers a change with the node's facts.
bool CarriesFacts(ClStatus status) {
  // Join reads the facts and the cloud identifier for these statuses and still returns the status
  // itself, so its caller can tell a new member from one that was there already.
  return status == CLSTATUS_SUCCESS || status == CLSTATUS_ALREADYMEMBER ||
         status == CLSTATUS_ALREADYMEMBERDA || status == CLSTATUS_ALREADYMEMBERDP;
}

// Either status sends ExchangeBusyRetry on to another search and another try. The multi-target
// path does not use this test: RepeatsBusy repeats for CLSTATUS_NODEDIR_BUSY alone.
bool IsBusy(ClStatus status) {
  return status == CLSTATUS_NODEDIR_BUSY || status == CLSTATUS_STALE_NODEDIR;
}

// Votes above the 16-bit range are capped, so 70000 goes out as 65535. Callers must keep negative
// values away: -1 would pass the minimum and be cast to 65535.
uint16_t VotesValue(int votes) { return static_cast<uint16_t>(std::min(votes, 0xFFFF)); }

// The answer is for the cloud asked about and carries the entry and the cloud identifier.
ClStatus ReadLookupAnswer(DConmanMsg& reply, std::string_view cloudName, DNodeFacts* facts,
                          DCloudId* cloudId) {
  // The cloud name in the reply is compared with the one asked about, since a search by multicast
  // can be heard by anchors of other clouds.
  std::string answeredFor;
  ClStatus result;
  if (!reply.GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &answeredFor) ||
      !SameCloudName(answeredFor, cloudName)) {
    result = CLSTATUS_BADNETRESP;
  }
  // Reading goes on after a mismatch, so *facts and *cloudId may be filled even though the result
  // is CLSTATUS_BADNETRESP. Callers must go by the status.
  if (!reply.GetFacts(true, ELEM_NODE_FACTS, facts)) result = CLSTATUS_BADNETRESP;
  if (!reply.GetCloudId(true, ELEM_CLOUD_ID, cloudId) && result.IsSuccess()) {
    result = CLSTATUS_BADNETRESP;
  }
  return result;
}

// A listing answered with a status instead of the list: the anchor could not read its whole
// directory. Success for a list.
ClStatus ListRefusal(DConmanMsg& reply) {
  // Here the status element is present only for a refusal, unlike in replies to directory changes,
  // where ExchangeBusyRetry requires it.
  uint32_t code = 0;
  return reply.GetU32(true, ELEM_STATUS, &code) ? ClStatus::FromCode(code) : CLSTATUS_SUCCESS;
}

}  // namespace

// The progress of one Exchange, kept across its retransmissions. The error count and the largest
// size seen carry over from one transmission to the next, while the deadline is set anew for each.
struct DConmanClient::Exchanged {
  enum State { kNone, kOverflow, kDone } state = kNone;
  uint32_t errors = 0;
  // Starts as a time-out, so an exchange in which no receive reports anything else ends with that
  // status.
  ClStatus lastFailure = CLSTATUS_CMTIMEOUT;
  uint32_t needed = 0;
  uint32_t deadline = 0;
  DNetAddr source;
};

// The progress of one MultiTargetRequest across its passes. A target leaves `remaining` once its
// answer is counted as a success or a refusal, which is also what keeps a repeated answer from
// being counted twice.
struct DConmanClient::MultiTarget {
  DClidList remaining;
  uint32_t* ackCount;
  uint32_t refused = 0;
  uint32_t errors = 0;
  ClStatus lastFailure = CLSTATUS_SUCCESS;
  uint32_t needed = 0;
  uint32_t deadline = 0;
  // Busy answers asked again: until when, the next pause, the targets to ask and when.
  std::optional<uint32_t> busyUntil = std::nullopt;
  // This and busyUntil last for the whole request, while `busy` and repeatAt are cleared at the
  // start of each pass, because a new pass asks all remaining targets again anyway.
  uint32_t busyPause = kFirstBusyRepeatMs;
  DClidList busy = {};
  std::optional<uint32_t> repeatAt = std::nullopt;
  // One sequence number serves all passes, so an answer to an earlier pass that arrives late is
  // still accepted.
  uint32_t sequence;
  uint16_t replyTag;
  bool stopOnError;
};

DConmanClient::DConmanClient(DClid sender, DCloudId cloudId, const DExchangeHooks* hooks)
    : m_hooks(hooks),
      m_sender(sender),
      m_cloudId(cloudId),
      m_group(ReadMulticastAddress().addr),
      m_random(std::random_device()()) {}

void DConmanClient::SetTimeouts(uint32_t receiveTimeoutMs, uint32_t transmissions) {
  // The upper limit protects TimeLeft, which recognises a passed deadline by an unsigned
  // difference larger than the time-out. That only works while the time-out is a small part of the
  // 32-bit tick range.
  TREVEL_ASSERT_F(receiveTimeoutMs > 0 && receiveTimeoutMs < aWeek, "timeout %u",
                  receiveTimeoutMs);
  m_rcvTmo = receiveTimeoutMs;
  m_transmissions = transmissions;
}

void DConmanClient::SetMulticastInterfaces(std::vector<DNetAddr> interfaces) {
  m_channel.SetMulticastInterfaces(std::move(interfaces));
}

// ---- Requests ----

DConmanMsg DConmanClient::BuildRequest(uint16_t tag, std::string_view cloudName,
                                       const std::optional<std::string>& nodeName) const {
  // The sequence is a placeholder that the sending methods overwrite before the request goes out.
  // The outcome of the appends is not looked at here: callers test Status() once all elements are
  // in.
  DConmanMsg request = DConmanMsg::Transmit(kRequestCapacity, tag, m_sender, kSequencePlaceholder);
  if (!cloudName.empty()) request.AppendString(ELEM_CLOUD_NAME, cloudName);
  if (nodeName) request.AppendString(ELEM_NODE_NAME, *nodeName);
  return request;
}

ClStatus DConmanClient::EnsureAnchor(std::string_view cloudName, DNetAddr* anchor) {
  // An address the caller already holds is used without checking that it still answers. An address
  // found here is written back through `anchor`, so the caller's next operation can skip the
  // search.
  if (!anchor->IsNull()) return CLSTATUS_SUCCESS;
  DClid ignored;
  return FindAnchor(cloudName, &ignored, anchor);
}

ClStatus DConmanClient::FindAnchor(std::string_view cloudName, DClid* anchor,
                                   DNetAddr* anchorAddr) {
  *anchor = DClid::Null();
  *anchorAddr = DNetAddr();
  // Both outputs have been cleared by now, so after a failure the caller is left without an
  // address and a later EnsureAnchor searches again.
  if (cloudName.empty()) return CLSTATUS_CLOUDNAME_REQUIRED;
  DConmanMsg request = BuildFindAnchor(cloudName);
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  DNetAddr source;
  if (const ClStatus status = ExchangeGrowing(request, m_group, &reply, &source);
      !status.IsSuccess()) {
    return status;
  }
  // An anchor that gives no identifier is still usable, because later requests go to its address.
  if (!reply->GetClid(true, ELEM_SENDER, anchor)) *anchor = DClid::Null();
  *anchorAddr = source;
  return CLSTATUS_SUCCESS;
}

// Shared by FindAnchor and FindAnchors so that both send the same search. The cloud identifier is
// added only when the caller knew one at construction.
DConmanMsg DConmanClient::BuildFindAnchor(std::string_view cloudName) const {
  DConmanMsg request = BuildRequest(CMMSG_FIND_ANCHOR, cloudName, ThisComputer());
  if (!m_cloudId.IsNull()) request.AppendCloudId(ELEM_CLOUD_ID, m_cloudId);
  if (const std::optional<std::string> program = ProgramName()) {
    request.AppendString(ELEM_PROGRAM_NAME, *program);
  }
  return request;
}

ClStatus DConmanClient::FindAnchors(std::string_view cloudName, const DClidList& expected,
                                    std::vector<AnchorAnswer>* answers) {
  answers->clear();
  if (cloudName.empty()) return CLSTATUS_CLOUDNAME_REQUIRED;
  DConmanMsg request = BuildFindAnchor(cloudName);
  // The number is drawn once, before the loop, so an answer to the first transmission still counts
  // when it arrives during a later one.
  const uint32_t sequence = NextSequence();
  // The buffer keeps this size for the whole search. Unlike in ExchangeGrowing, an answer that
  // does not fit is only a failed receive in CollectAnchors.
  request.SetU16(ELEM_BUFFER_SIZE, ReplyBufferSize(kFirstReplyBuffer));
  request.SetU32(ELEM_SEQUENCE, sequence);
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  // One answer is enough to stop the repeats, even when some of `expected` are still silent. With
  // the default settings, a search nobody answers takes about 4 x 2000 ms.
  for (uint32_t tries = 0; answers->empty() && tries < m_transmissions; ++tries) {
    if (const ClStatus error = Transmit(request, m_group); !error.IsSuccess()) return error;
    CollectAnchors(sequence, platform::TickCount() + m_rcvTmo, expected, answers);
  }
  return answers->empty() ? CLSTATUS_CMTIMEOUT : CLSTATUS_SUCCESS;
}

void DConmanClient::CollectAnchors(uint32_t sequence, uint32_t deadline,
                                   const DClidList& expected, std::vector<AnchorAnswer>* answers) {
  DConmanMsg reply = DConmanMsg::Receive(ReplyBufferSize(kFirstReplyBuffer));
  const auto answered = [&](DClid clid) {
    return std::any_of(answers->begin(), answers->end(),
                       [clid](const AnchorAnswer& a) { return a.anchor == clid; });
  };
  // The test for an empty list is needed because all_of is true for an empty range: without it, a
  // caller expecting nobody in particular would return before the first receive instead of
  // listening until the deadline.
  const auto allExpected = [&] {
    return !expected.IsEmpty() &&
           std::all_of(expected.begin(), expected.end(), [&](DClid clid) { return answered(clid); });
  };
  // Only failed receives count as errors. Datagrams that do not match are passed over without
  // limit, and the deadline is what bounds them.
  for (uint32_t errors = 0; errors < kMaxErrors && !allExpected();) {
    const uint32_t left = TimeLeft(deadline);
    if (left == 0) return;
    size_t length = 0;
    AnchorAnswer answer;
    if (!m_channel.Receive(&reply, left, &answer.address, &length).IsSuccess()) {
      ++errors;
      continue;
    }
    // The hooks come last in the chain, so they see only answers that would otherwise be taken. An
    // answer they discard is not recorded, and a later copy from the same anchor can still be
    // accepted.
    if (!reply.ValidateReceivedMessage(length) || !IsCurrentVersion(reply) ||
        !AnswersRequest(reply, ReplyTag(CMMSG_FIND_ANCHOR), sequence) ||
        !reply.GetClid(true, ELEM_SENDER, &answer.anchor) || answer.anchor.IsNull() ||
        answered(answer.anchor) || !PassesReceiveHooks(reply)) {
      continue;
    }
    // The instance is optional; 0 stands for an answer that carried none.
    if (!reply.GetU32(true, ELEM_DIR_INSTANCE, &answer.instance)) answer.instance = 0;
    answers->push_back(answer);
  }
}

ClStatus DConmanClient::LookupSelf(std::string_view cloudName, DNodeFacts* facts,
                                   DCloudId* cloudId, DClid* responder, DNetAddr* responderAddr) {
  *facts = DNodeFacts();
  *responder = DClid::Null();
  *responderAddr = DNetAddr();
  if (cloudName.empty()) return CLSTATUS_CLOUDNAME_REQUIRED;
  DConmanMsg request = BuildRequest(CMMSG_LOOKUP_SELF, cloudName, ThisComputer());
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  if (const ClStatus status = ExchangeGrowing(request, m_group, &reply, responderAddr);
      !status.IsSuccess()) {
    return status;
  }
  if (!reply->GetClid(true, ELEM_SENDER, responder)) *responder = DClid::Null();
  const ClStatus result = ReadLookupAnswer(*reply, cloudName, facts, cloudId);
  DNetAddr seen;
  // The address is corrected only when the lookup succeeded, the entry is a non-anchor in the
  // cloud this client was built for, and the responder reported an address that differs from the
  // recorded one. In all other cases the lookup's own result stands.
  if (!result.IsSuccess() || facts->IsAnchor() || *cloudId != m_cloudId ||
      !reply->GetAddress(true, ELEM_ADDRESS, &seen) || seen == facts->NetAddr()) {
    return result;
  }
  return CorrectAddress(cloudName, seen, facts, *responderAddr);
}

// The responder saw this node at another address: when it is one of this host's, the directory
// learns it; otherwise this node cannot tell which of its addresses is right.
ClStatus DConmanClient::CorrectAddress(std::string_view cloudName, const DNetAddr& seen,
                                       DNodeFacts* facts, const DNetAddr& responderAddr) {
  if (!IsLocalAddress(seen)) return CLSTATUS_UNKLOCADDR;
  // Works on a copy, because ChangeAddress may move on to another anchor after a busy answer,
  // while the caller's responder address must keep naming who answered the lookup.
  DNetAddr anchor = responderAddr;
  return ChangeAddress(cloudName, seen, facts, &anchor);
}

ClStatus DConmanClient::ListIdentifiers(uint16_t tag, std::string_view cloudName,
                                        DClidList* list, uint32_t* instance, DNetAddr* anchor) {
  list->Clear();
  *instance = 0;
  // The outputs are cleared before this, so every early return leaves an empty list and instance
  // 0.
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(tag, cloudName, std::nullopt);
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  DNetAddr source;
  if (const ClStatus status = ExchangeGrowing(request, *anchor, &reply, &source);
      !status.IsSuccess()) {
    return status;
  }
  // The refusal is checked before the list, so the caller gets the anchor's own status and not
  // CLSTATUS_BADNETRESP for the missing list.
  if (const ClStatus refused = ListRefusal(*reply); !refused.IsSuccess()) return refused;
  if (!reply->GetU32(true, ELEM_DIR_INSTANCE, instance)) *instance = 0;
  return reply->GetClids(true, ELEM_CLID_LIST, list) ? CLSTATUS_SUCCESS : CLSTATUS_BADNETRESP;
}

ClStatus DConmanClient::ListAnchors(std::string_view cloudName, DClidList* list,
                                    uint32_t* instance, DNetAddr* anchor) {
  return ListIdentifiers(CMMSG_LIST_ANCHORS, cloudName, list, instance, anchor);
}

ClStatus DConmanClient::ListClids(std::string_view cloudName, DClidList* list,
                                  uint32_t* instance, DNetAddr* anchor) {
  return ListIdentifiers(CMMSG_LIST_CLIDS, cloudName, list, instance, anchor);
}

ClStatus DConmanClient::ListNames(std::string_view cloudName, std::vector<std::string>* names,
                                  uint32_t* instance, DNetAddr* anchor) {
  names->clear();
  *instance = 0;
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_LIST_NAMES, cloudName, std::nullopt);
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  DNetAddr source;
  if (const ClStatus status = ExchangeGrowing(request, *anchor, &reply, &source);
      !status.IsSuccess()) {
    return status;
  }
  if (const ClStatus refused = ListRefusal(*reply); !refused.IsSuccess()) return refused;
  if (!reply->GetU32(true, ELEM_DIR_INSTANCE, instance)) *instance = 0;
  std::string name;
  // The first call starts at the first name element and each later one moves on to the next. No
  // name at all gives success with an empty list, whereas ListIdentifiers treats a missing list
  // element as a bad reply.
  for (bool first = true; reply->GetString(first, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &name);
       first = false) {
    names->push_back(name);
  }
  return CLSTATUS_SUCCESS;
}

ClStatus DConmanClient::GetFactsByName(std::string_view cloudName, std::string_view nodeName,
                                       DNodeFacts* facts, DNetAddr* anchor) {
  // Checked before EnsureAnchor, so a call without a name causes no network traffic.
  if (nodeName.empty()) return CLSTATUS_NODENAME_REQUIRED;
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_GET_FACTS, cloudName, std::string(nodeName));
  return GetFacts(request, facts, anchor);
}

ClStatus DConmanClient::GetFactsByClid(std::string_view cloudName, DClid clid,
                                       DNodeFacts* facts, DNetAddr* anchor) {
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_GET_FACTS, cloudName, std::nullopt);
  // The node is named by its identifier in place of a node name, so BuildRequest was given none.
  // GetFacts checks the request's status after this append.
  request.AppendClid(ELEM_TARGET_CLID, clid);
  return GetFacts(request, facts, anchor);
}

ClStatus DConmanClient::GetFacts(DConmanMsg& request, DNodeFacts* facts, DNetAddr* anchor) {
  // Covers the elements added by either caller, so a request that could not be built is never
  // sent.
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  DNetAddr source;
  if (const ClStatus status = ExchangeGrowing(request, *anchor, &reply, &source);
      !status.IsSuccess()) {
    return status;
  }
  return reply->GetFacts(true, ELEM_NODE_FACTS, facts) ? CLSTATUS_SUCCESS : CLSTATUS_BADNETRESP;
}

ClStatus DConmanClient::Join(std::string_view cloudName, int votes, DNodeFacts* facts,
                             DCloudId* cloudId, DNetAddr* anchor) {
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_JOIN, cloudName, ThisComputer());
  // For a negative count the votes element is left out altogether; 0 is sent as a real value.
  if (votes >= 0) request.AppendU16(ELEM_VOTES, VotesValue(votes));
  request.AppendU16(ELEM_NODE_TYPE, static_cast<uint16_t>(NodeTypeOfThisHost()));
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  const ClStatus status = ExchangeBusyRetry(request, cloudName, anchor, &reply);
  // An empty reply means that the exchange itself failed, and `status` then tells why. For other
  // statuses without facts, the outputs are left untouched.
  if (!reply || !CarriesFacts(status)) return status;
  if (!reply->GetCloudId(true, ELEM_CLOUD_ID, cloudId) ||
      !reply->GetFacts(true, ELEM_NODE_FACTS, facts)) {
    return CLSTATUS_BADNETRESP;
  }
  return status;
}

ClStatus DConmanClient::Leave(std::string_view cloudName, DNetAddr* anchor) {
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_LEAVE, cloudName, ThisComputer());
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  // The reply is needed only for its status, which ExchangeBusyRetry has already taken out.
  return ExchangeBusyRetry(request, cloudName, anchor, &reply);
}

ClStatus DConmanClient::ChangeAddress(std::string_view cloudName, const DNetAddr& newAddr,
                                      DNodeFacts* facts, DNetAddr* anchor) {
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_CHANGE_ADDRESS, cloudName, ThisComputer());
  request.AppendAddress(ELEM_ADDRESS, newAddr);
  return ChangeDirectory(request, cloudName, facts, anchor);
}

ClStatus DConmanClient::SetAnchor(std::string_view cloudName, int votes, DNodeFacts* facts,
                                  DNetAddr* anchor) {
  if (const ClStatus status = EnsureAnchor(cloudName, anchor); !status.IsSuccess()) return status;
  DConmanMsg request = BuildRequest(CMMSG_SET_ANCHOR, cloudName, ThisComputer());
  if (votes >= 0) request.AppendU16(ELEM_VOTES, VotesValue(votes));
  return ChangeDirectory(request, cloudName, facts, anchor);
}

// A change of this node's entry: the facts come with success.
ClStatus DConmanClient::ChangeDirectory(DConmanMsg& request, std::string_view cloudName,
                                        DNodeFacts* facts, DNetAddr* anchor) {
  if (request.Status() != kMsgOk) return CLSTATUS_REQUESTERR;
  std::optional<DConmanMsg> reply;
  const ClStatus status = ExchangeBusyRetry(request, cloudName, anchor, &reply);
  // Stricter than Join: only plain success is expected to bring facts, and any other status is
  // returned with *facts unchanged.
  if (!reply || !status.IsSuccess()) return status;
  return reply->GetFacts(true, ELEM_NODE_FACTS, facts) ? CLSTATUS_SUCCESS : CLSTATUS_BADNETRESP;
}

// ---- Exchanges ----

uint32_t DConmanClient::TimeLeft(uint32_t deadline) const {
  // Unsigned difference: a deadline past the wrap of the tick count still compares right.
  const uint32_t left = deadline - platform::TickCount();
  // A passed deadline wraps to a huge difference and is cut to 0. With a time-out of 2000,
  // deadline 1000 and tick 1005 the difference is 4294967291, so 0 is returned. A deadline set
  // more than m_rcvTmo ahead would also look passed.
  return left > m_rcvTmo ? 0 : left;
}

ClStatus DConmanClient::Transmit(DConmanMsg& request, const DNetAddr& destination) {
  const FaultPlan plan = m_hooks ? m_hooks->ClientTransmitPlan(request) : FaultPlan();
  // A plan with a count of 0 sends nothing and still returns success, so to the caller the request
  // looks lost on the network and it waits as usual.
  for (int32_t copy = 0; copy < plan.count; ++copy) {
    if (plan.delayMs > 0) platform::SleepMs(static_cast<uint32_t>(plan.delayMs));
    if (const ClStatus error = m_channel.Send(request, destination);
        !error.IsSuccess()) {
      return error;
    }
  }
  return CLSTATUS_SUCCESS;
}

bool DConmanClient::PassesReceiveHooks(DConmanMsg& reply) {
  const ReceiveFault fault =
      m_hooks ? m_hooks->ClientReceiveFault(reply, m_sender) : ReceiveFault();
  // The callers treat a discarded reply like one that never came: they go on listening and do not
  // count an error.
  if (fault.discard) return false;
  if (fault.delayMs > 0) platform::SleepMs(fault.delayMs);
  return true;
}

ClStatus DConmanClient::Exchange(DConmanMsg& request, const DNetAddr& destination,
                                 DConmanMsg* reply, DNetAddr* source, uint16_t replyTag,
                                 uint32_t* needed, uint32_t sequence) {
  Exchanged x;
  x.needed = *needed;
  // The error limit covers all transmissions of the exchange together, not each one. A failed send
  // ends the exchange at once, without using the remaining transmissions.
  for (uint32_t tries = 0; x.errors < kMaxErrors && tries < m_transmissions; ++tries) {
    if (const ClStatus error = Transmit(request, destination); !error.IsSuccess()) return error;
    x.deadline = platform::TickCount() + m_rcvTmo;
    AwaitReply(reply, replyTag, sequence, destination, &x);
    // An overflow also ends the repeats, since the same request would bring the same oversized
    // reply. ExchangeGrowing asks again with a larger buffer.
    if (x.state != Exchanged::kNone) break;
  }
  *needed = x.needed;
  if (x.state == Exchanged::kDone) *source = x.source;
  if (x.state == Exchanged::kDone) return CLSTATUS_SUCCESS;
  return x.state == Exchanged::kOverflow ? CLSTATUS_CMOVERFLOW : x.lastFailure;
}

// A multicast is answered by whoever hears it; a unicast only by the address it went to.
bool DConmanClient::Answerable(const DNetAddr& destination, const DNetAddr& from) {
  return destination.IsMulticast() || from == destination;
}

// Late copies of the answer carry the same sequence and are as good as the first; answers to
// earlier requests carry other sequences and are passed over.
void DConmanClient::AwaitReply(DConmanMsg* reply, uint16_t replyTag, uint32_t sequence,
                               const DNetAddr& destination, Exchanged* x) {
  // Listening continues after an overflow until the deadline, because a multicast may also be
  // answered by someone whose reply fits. Such a reply replaces the overflow state with kDone.
  while (x->state != Exchanged::kDone && x->errors < kMaxErrors) {
    const uint32_t left = TimeLeft(x->deadline);
    if (left == 0) return;
    size_t length = 0;
    DNetAddr from;
    const ClStatus status = m_channel.Receive(reply, left, &from, &length);
    // This comes before any other check, so a datagram from a stranger neither uses up the error
    // limit nor influences the buffer size.
    if ((status.IsSuccess() || status == WSAEMSGSIZE) && !Answerable(destination, from)) continue;
    if (status == WSAEMSGSIZE) {
      if (reply->ValidateTruncatedMessage() && AnswersRequest(*reply, replyTag, sequence)) {
        // Several responders may overflow the buffer; the largest declared length is kept so that
        // the next buffer holds any of them.
        x->needed = std::max(x->needed, static_cast<uint32_t>(reply->DeclaredLength()));
        x->state = Exchanged::kOverflow;
      } else {
        ++x->errors;
      }
    } else if (!status.IsSuccess()) {
      // A receive that times out counts here too. A complete datagram that fails the checks below
      // does not, and is passed over until the deadline.
      ++x->errors;
      x->lastFailure = status;
    } else if (reply->ValidateReceivedMessage(length) && IsCurrentVersion(*reply) &&
               AnswersRequest(*reply, replyTag, sequence) && PassesReceiveHooks(*reply)) {
      x->state = Exchanged::kDone;
      x->source = from;
    }
  }
}

ClStatus DConmanClient::ExchangeGrowing(DConmanMsg& request, const DNetAddr& destination,
                                        std::optional<DConmanMsg>* reply, DNetAddr* source) {
  ++m_exchangeCount;
  const uint16_t replyTag = ReplyTag(request.MessageTag());
  uint32_t size = kFirstReplyBuffer;
  for (;;) {
    const uint16_t capacity = ReplyBufferSize(size);
    DConmanMsg candidate = DConmanMsg::Receive(capacity);
    if (candidate.Status() != kMsgOk) return kErrorOutOfMemory;
    // Each buffer size gets its own sequence number, so late replies to the request with the
    // smaller buffer are not mistaken for answers to this one.
    const uint32_t sequence = NextSequence();
    request.SetU16(ELEM_BUFFER_SIZE, capacity);
    request.SetU32(ELEM_SEQUENCE, sequence);
    uint32_t needed = 0;
    const ClStatus status =
        Exchange(request, destination, &candidate, source, replyTag, &needed, sequence);
    // Another round is made only if the size grows and still fits 16 bits. For example, a reply of
    // 1800 bytes against a capacity of 1000 leads to a round with room for 1800. Otherwise the
    // overflow is returned, and the loop cannot repeat at the same size.
    if (status == CLSTATUS_CMOVERFLOW && needed > capacity && needed <= 0xFFFF) {
      size = needed;
      continue;
    }
    if (!status.IsSuccess()) return status;
    uint16_t wanted = 0;
    // A reply that did arrive whole may still name a buffer size it needs. A missing or zero value
    // means that the answer is complete.
    if (candidate.GetU16(true, ELEM_BUFFER_SIZE, &wanted) && wanted != 0) {
      // The responder could not fit the whole answer.
      if (capacity >= wanted) return CLSTATUS_CMOVERFLOW;
      size = wanted;
      continue;
    }
    *reply = std::move(candidate);
    return CLSTATUS_SUCCESS;
  }
}

// The anchor is found afresh after every busy answer: the one asked may be the busy one for long.
// The pauses grow, since an anchor busy for longer than a moment is busy for long.
ClStatus DConmanClient::ExchangeBusyRetry(DConmanMsg& request, std::string_view cloudName,
                                          DNetAddr* anchor, std::optional<DConmanMsg>* reply) {
  m_exchangeCount = 0;
  for (uint32_t asked = 1;; ++asked) {
    DNetAddr source;
    if (const ClStatus status = ExchangeGrowing(request, *anchor, reply, &source);
        !status.IsSuccess()) {
      reply->reset();
      return status;
    }
    uint32_t answered = 0;
    // A directory change must be answered with a status. The reply is dropped when there is none,
    // so that callers see a reply only together with a status.
    if (!(*reply)->GetU32(true, ELEM_STATUS, &answered)) {
      reply->reset();
      return CLSTATUS_BADNETRESP;
    }
    const ClStatus status = ClStatus::FromCode(answered);
    // The reply is kept on this path, also when the last permitted try was answered busy; the busy
    // status is then the result.
    if (!IsBusy(status) || asked >= kMaxBusyExchanges) return status;
    // Dropped before the search, so that a failing search does not return its status together with
    // the old busy reply.
    reply->reset();
    platform::SleepMs(BusyPause(asked));
    DClid ignored;
    // Without an anchor there is no one left to ask: the search's failure is the answer.
    if (const ClStatus found = FindAnchor(cloudName, &ignored, anchor); !found.IsSuccess()) {
      return found;
    }
  }
}

ClStatus DConmanClient::MultiTargetRequest(DConmanMsg* message, const DClidList& targets,
                                           uint32_t* ackCount, bool stopOnError,
                                           std::optional<DConmanMsg>* firstRefusal,
                                           uint16_t replyTag) {
  *ackCount = 0;
  MultiTarget m{.remaining = targets, .ackCount = ackCount, .sequence = NextSequence(),
                .replyTag = replyTag, .stopOnError = stopOnError};
  // The sender does not wait for itself: its entries count as successes and leave the list. For
  // targets A, B and S with sender S, the count starts at 1 and A and B remain.
  if (!m_sender.IsNull()) {
    *ackCount += static_cast<uint32_t>(std::count(targets.begin(), targets.end(), m_sender));
    m.remaining.RemoveAll(m_sender);
  }
  message->SetU32(ELEM_SEQUENCE, m.sequence);
  uint32_t size = kFirstReplyBuffer;
  std::optional<DConmanMsg> reply;
  for (uint32_t passes = 0;
       !m.remaining.IsEmpty() && m.errors < kMaxErrors && passes < m_transmissions; ++passes) {
    // The buffer is reused from pass to pass and made anew only after an answer did not fit.
    if (!reply) reply = DConmanMsg::Receive(ReplyBufferSize(size));
    if (reply->Status() != kMsgOk) return kErrorOutOfMemory;
    m.busy.Clear();
    m.repeatAt.reset();
    if (const ClStatus error = SendTo(message, m.remaining); !error.IsSuccess()) return error;
    m.deadline = platform::TickCount() + m_rcvTmo;
    if (const ClStatus collected = CollectReplies(message, &*reply, &m, firstRefusal);
        !collected.IsSuccess()) {
      return collected;
    }
    // The next pass listens with a buffer that holds the largest answer seen.
    if (m.needed > reply->Capacity()) {
      size = m.needed;
      reply.reset();
    }
  }
  // Refusals count as answers here. If A accepts, B refuses and S is the sender, 2 + 1 equals the
  // three targets and the result is success, so callers that need agreement must compare *ackCount
  // themselves.
  if (*ackCount + m.refused == targets.Size()) return CLSTATUS_SUCCESS;
  return !m.lastFailure.IsSuccess() ? m.lastFailure : CLSTATUS_CMTIMEOUT;
}

ClStatus DConmanClient::SendTo(DConmanMsg* message, const DClidList& targets) {
  // The previous target list is cut off before the new one is appended, since the same message is
  // sent again with fewer targets. ELEM_TARGETS must therefore stay the last element of the
  // message.
  message->TruncateAt(ELEM_TARGETS);
  message->AppendClids(ELEM_TARGETS, targets);
  return Transmit(*message, m_group);
}

// Waits for the pass's deadline, and meanwhile asks the targets that answered busy again when
// their pause is over; the end of that pause is no failed receive.
ClStatus DConmanClient::CollectReplies(DConmanMsg* message, DConmanMsg* reply, MultiTarget* m,
                                       std::optional<DConmanMsg>* firstRefusal) {
  while (!m->remaining.IsEmpty() && m->errors < kMaxErrors) {
    const uint32_t left = TimeLeft(m->deadline);
    if (left == 0) return CLSTATUS_SUCCESS;
    // With no repeat pending this equals `left`, so the comparison below cannot mistake the end of
    // the pass for the end of a pause.
    const uint32_t repeatIn = m->repeatAt ? TimeLeft(*m->repeatAt) : left;
    if (repeatIn == 0) {
      // Asking again does not extend the pass: its deadline stays as it was, and targets still
      // silent by then are asked in the next pass.
      if (const ClStatus error = SendTo(message, m->busy); !error.IsSuccess()) return error;
      m->busy.Clear();
      m->repeatAt.reset();
      continue;
    }
    size_t length = 0;
    DNetAddr from;
    const ClStatus received = m_channel.Receive(reply, std::min(left, repeatIn), &from, &length);
    // The wait was cut short by a pause and not by the deadline. Going round again lets repeatIn
    // reach 0, which sends the repeat.
    if (received == CLSTATUS_CMTIMEOUT && repeatIn < left) continue;
    if (received == WSAEMSGSIZE && reply->ValidateTruncatedMessage() &&
        AnswersRequest(*reply, m->replyTag, m->sequence)) {
      // Too large for this pass's buffer: the next pass listens with a larger one.
      if (reply->DeclaredLength() <= 0xFFFF) {
        // Only the size is noted. The target stays in `remaining`, so the next pass asks it again,
        // and no error is counted.
        m->needed = std::max(m->needed, static_cast<uint32_t>(reply->DeclaredLength()));
      }
    } else if (!received.IsSuccess()) {
      ++m->errors;
      m->lastFailure = received;
    } else if (TakeAnswer(reply, length, from, m) && m->stopOnError) {
      *firstRefusal = std::move(*reply);
      return CLSTATUS_REJECTED;
    }
  }
  return CLSTATUS_SUCCESS;
}

bool DConmanClient::TakeAnswer(DConmanMsg* reply, size_t length, const DNetAddr& from,
                               MultiTarget* m) {
  DClid sender;
  uint32_t status = 0;
  // The lookup in `remaining` rejects senders that were not asked as well as second answers from
  // targets already counted.
  if (!reply->ValidateReceivedMessage(length) || !IsCurrentVersion(*reply) ||
      !AnswersRequest(*reply, m->replyTag, m->sequence) ||
      !reply->GetClid(true, ELEM_SENDER, &sender) || m->remaining.Lookup(sender) < 0 ||
      (m_senderCheck && !m_senderCheck(sender, from))) {
    return false;
  }
  if (!PassesReceiveHooks(*reply) || !reply->GetU32(true, ELEM_STATUS, &status)) return false;
  // Must come before the refusal test: a busy answer inside the window would otherwise end a
  // stopOnError request or take its target off the list.
  if (RepeatsBusy(sender, status, m)) return false;
  if (status != 0 && m->stopOnError) return true;
  m->remaining.RemoveAll(sender);
  // Increments either the caller's success count or the refusal count, depending on the status.
  ++(status == 0 ? *m->ackCount : m->refused);
  return status != 0;
}

// The window opens with the request's first busy answer. Only the busy targets are asked again:
// a copy of the request that reaches a target after its update has ended would find it idle and
// make it wait for a coordinator that is done. Each pause is twice the one before.
bool DConmanClient::RepeatsBusy(DClid sender, uint32_t status, MultiTarget* m) {
  if (status != CLSTATUS_NODEDIR_BUSY.Code() || m_busyRepeatWindowMs == 0) return false;
  if (m_busyRepeatable && !m_busyRepeatable(sender)) return false;
  const uint32_t now = platform::TickCount();
  // Set by the first busy answer and never moved, so the window is shared by all targets and does
  // not restart for each.
  if (!m->busyUntil) m->busyUntil = now + m_busyRepeatWindowMs;
  // The unsigned difference also detects a closed window. With a window of 500 opened at tick
  // 1000, busyUntil is 1500; at tick 1600 the difference wraps far above 500 and the answer counts
  // as a refusal.
  const uint32_t open = *m->busyUntil - now;
  if (open == 0 || open > m_busyRepeatWindowMs) return false;  // the window has closed
  // Copies of the request can bring several busy answers from one target, which must be listed
  // only once.
  if (m->busy.Lookup(sender) < 0) m->busy.Append(sender);
  // A target that turns busy while a pause is running joins it, so one repeat asks them all and
  // the pause doubles once per repeat, not once per answer: 25, 50, 100 ms and so on.
  if (!m->repeatAt) {
    // The limit `open` puts the repeat no later than the end of the window. The limit m_rcvTmo
    // keeps it within what TimeLeft can measure; a later time would look due at once.
    m->repeatAt = now + std::min({m->busyPause, open, m_rcvTmo});
    m->busyPause *= 2;
  }
  return true;
}

uint32_t DConmanClient::BusyPause(uint32_t busyAnswers) {
  // With the default limit of 2000 ms, the lengths after successive busy answers are 100, 200,
  // 400, 800, 1600 and then 2000. A limit below 100 is used from the first pause on.
  uint32_t length = std::min(kFirstBusyPauseMs, m_busyPauseMs);
  for (uint32_t doubled = 1; doubled < busyAnswers && length < m_busyPauseMs; ++doubled) {
    length = std::min(2 * length, m_busyPauseMs);
  }
  // A length of 100 gives a pause from 50 to 150 ms, and the longest default length one from 1000
  // to 3000 ms, so the actual pause can exceed m_busyPauseMs.
  std::uniform_int_distribution<uint32_t> pause(length / 2, length + length / 2);
  return pause(m_random);
}
