/*
 * Builds the sample messages through the same append calls for all types and returns them as named
 * byte vectors. Request, Reply and Notice lay down the elements common to a family of messages,
 * and the functions after them add what one type needs. Requests end in Transmitted, which fills
 * in buffer size and sequence; all samples pass through Finished, which checks the encoding and
 * copies it out. Element order matters, because it is the order of the bytes.
 */
#include "tests/wire/sample_messages.h"

#include <span>

#include "platform/assert.h"
#include "service/status.h"
#include "wire/protocol.h"

namespace testmsg {
namespace {

constexpr uint32_t kSequence = 7;
// Appears in the replies and in SampleFacts; the value tests spell it out by hand as 29 00 00 00,
// so a change here needs one there.
constexpr uint32_t kInstance = 41;
constexpr uint64_t kCloudCreated = 0x01D0A0B0C0D0E0F0;
// Requests are sent by this node; replies, notices, updates and pick messages come from kAnchor.
const DClid kRequester = DClid::FromValue(3);
const DClid kAnchor = DClid::FromValue(0);

// The builders ignore the results of their appends, so this assertion is where a message is
// checked before its bytes are handed on. The bytes are copied into a vector because the span does
// not own them and the message is a local of the caller.
std::vector<uint8_t> Finished(DConmanMsg* msg) {
  const std::span<const uint8_t> bytes = msg->Finish();
  TREVEL_ASSERT_F(!bytes.empty() && msg->ValidateTransmittedMessage(), "status %u",
                  msg->Status().Code());
  return {bytes.begin(), bytes.end()};
}

DClidList Clids(std::initializer_list<uint32_t> values) {
  DClidList list;
  for (uint32_t v : values) list.Append(DClid::FromValue(v));
  return list;
}

// A client request: standard leading and request elements, sized and numbered at transmission.
DConmanMsg Request(uint16_t tag, bool withNodeName) {
  // The sequence is a placeholder at this point; Transmitted replaces it with kSequence. A request
  // must therefore end in Transmitted, not in Finished directly.
  DConmanMsg msg =
      DConmanMsg::Transmit(kClientRequestCapacity, tag, kRequester, kSequencePlaceholder);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  if (withNodeName) msg.AppendString(ELEM_NODE_NAME, "PC1");
  return msg;
}

// Must come last, after the request's own elements, since it finishes the message. The 1024
// offered here is the size that Reply passes to ReplyBufferSize.
std::vector<uint8_t> Transmitted(DConmanMsg msg) {
  msg.SetU16(ELEM_BUFFER_SIZE, 1024);
  msg.SetU32(ELEM_SEQUENCE, kSequence);
  return Finished(&msg);
}

// A reply of the request processor: the standard reply elements first.
DConmanMsg Reply(uint16_t requestTag) {
  DConmanMsg msg =
      DConmanMsg::Transmit(ReplyBufferSize(1024), ReplyTag(requestTag), kAnchor, kSequence);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendU32(ELEM_DIR_INSTANCE, kInstance);
  // 0 says that nothing was left out of the reply; ListNamesReply overwrites it.
  msg.AppendU16(ELEM_BUFFER_SIZE, 0);
  return msg;
}

// Serves the replies that carry a status of 0 and, for the address and anchor changes, the node's
// facts after it.
std::vector<uint8_t> StatusReply(uint16_t requestTag, bool withFacts) {
  DConmanMsg msg = Reply(requestTag);
  msg.AppendU32(ELEM_STATUS, 0);
  if (withFacts) msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  return Finished(&msg);
}

std::vector<uint8_t> Notice(uint16_t tag) {
  // The sequence argument 0 means that the message gets no sequence element.
  DConmanMsg msg = DConmanMsg::Transmit(kNoticeCapacity, tag, kAnchor, 0);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendCloudId(ELEM_CLOUD_ID, DCloudId(kCloudCreated));
  msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  return Finished(&msg);
}

// Pick-node messages carry their sequence and targets after their own elements.
std::vector<uint8_t> Pick(uint16_t tag) {
  // Transmit gets 0 so that it writes no sequence at the front; SetU32 below then adds the element
  // behind the pick's own ones.
  DConmanMsg msg = DConmanMsg::Transmit(kPickCapacity, tag, kAnchor, 0);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendU16(ELEM_PICK_ID, 1);
  // Of the pick messages, just the start names a chosen node; the others go without this element.
  if (tag == CMMSG_PICK_START) msg.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(5));
  msg.SetU32(ELEM_SEQUENCE, kSequence);
  msg.AppendClids(ELEM_TARGETS, Clids({1, 2}));
  return Finished(&msg);
}

// Does not start from Reply: pick replies carry neither directory instance nor needed buffer size.
// The status is a non-zero one, unlike in StatusReply, and comes with the identifier of another
// node, 2.
std::vector<uint8_t> PickReply(uint16_t tag) {
  DConmanMsg msg = DConmanMsg::Transmit(kPickCapacity, ReplyTag(tag), kAnchor, kSequence);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendU16(ELEM_PICK_ID, 1);
  msg.AppendU32(ELEM_STATUS, CLSTATUS_OTHER_PICKEE.Code());
  msg.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(2));
  return Finished(&msg);
}

std::vector<uint8_t> LookupSelfReply() {
  DConmanMsg msg = Reply(CMMSG_LOOKUP_SELF);
  msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  // Same host as in SampleFacts but port 40000 instead of 7358, so the two addresses in this
  // message can be told apart.
  msg.AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, {10, 1, 2, 3}, 40000));
  msg.AppendCloudId(ELEM_CLOUD_ID, DCloudId(kCloudCreated));
  return Finished(&msg);
}

std::vector<uint8_t> FindAnchorRequest() {
  DConmanMsg msg = Request(CMMSG_FIND_ANCHOR, true);
  msg.AppendCloudId(ELEM_CLOUD_ID, DCloudId(kCloudCreated));
  msg.AppendString(ELEM_PROGRAM_NAME, "cairnd");
  return Transmitted(std::move(msg));
}

std::vector<uint8_t> FindAnchorReply() {
  DConmanMsg msg = Reply(CMMSG_FIND_ANCHOR);
  return Finished(&msg);
}

std::vector<uint8_t> ClidListReply(uint16_t requestTag) {
  DConmanMsg msg = Reply(requestTag);
  msg.AppendClids(ELEM_CLID_LIST, Clids({0, 1, 5}));
  return Finished(&msg);
}

std::vector<uint8_t> ListNamesReply() {
  DConmanMsg msg = Reply(CMMSG_LIST_NAMES);
  for (const char* name : {"PC1", "PC2", "SERVER-7"}) msg.AppendString(ELEM_NODE_NAME, name);
  // Replaces the 0 from Reply, so the sample looks like a list that was cut and asks for a buffer
  // of 17 * 64 = 1088 bytes.
  msg.SetU16(ELEM_BUFFER_SIZE, 1088);
  return Finished(&msg);
}

std::vector<uint8_t> JoinRequest() {
  DConmanMsg msg = Request(CMMSG_JOIN, true);
  msg.AppendU16(ELEM_NODE_TYPE, NODE_TYPE_NT_WORKSTATION);
  msg.AppendU16(ELEM_VOTES, 5);
  return Transmitted(std::move(msg));
}

// Differs from StatusReply with facts by the cloud identifier, which sits between status and
// facts.
std::vector<uint8_t> JoinReply() {
  DConmanMsg msg = Reply(CMMSG_JOIN);
  msg.AppendU32(ELEM_STATUS, 0);
  msg.AppendCloudId(ELEM_CLOUD_ID, DCloudId(kCloudCreated));
  msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  return Finished(&msg);
}

// The second form of this request: the node name is left out and an identifier names the node
// instead. The form by name needs no function of its own and is built in AllSampleMessages.
std::vector<uint8_t> GetFactsByClid() {
  DConmanMsg msg = Request(CMMSG_GET_FACTS, false);
  msg.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(5));
  return Transmitted(std::move(msg));
}

std::vector<uint8_t> FactsReply() {
  DConmanMsg msg = Reply(CMMSG_GET_FACTS);
  msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  return Finished(&msg);
}

std::vector<uint8_t> ChangeAddressRequest() {
  DConmanMsg msg = Request(CMMSG_CHANGE_ADDRESS, true);
  msg.AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, {10, 1, 2, 9}, 7358));
  return Transmitted(std::move(msg));
}

std::vector<uint8_t> SetAnchorRequest() {
  DConmanMsg msg = Request(CMMSG_SET_ANCHOR, true);
  msg.AppendU16(ELEM_VOTES, 3);
  return Transmitted(std::move(msg));
}

std::vector<uint8_t> UpdatePrepare() {
  // Unlike the pick messages, updates hand their sequence to Transmit, so no SetU32 is needed
  // later.
  DConmanMsg msg = DConmanMsg::Transmit(kUpdateCapacity, CMMSG_UPDATE_PREPARE, kAnchor, kSequence);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendU16(ELEM_UPDATE_COMMAND, 1);
  msg.AppendFacts(ELEM_NODE_FACTS, SampleFacts());
  msg.AppendClids(ELEM_TARGETS, Clids({1, 2}));
  return Finished(&msg);
}

// An abort carries the targets but neither the command nor the facts of UpdatePrepare.
std::vector<uint8_t> UpdateAbort() {
  DConmanMsg msg = DConmanMsg::Transmit(kUpdateCapacity, CMMSG_UPDATE_ABORT, kAnchor, kSequence);
  msg.AppendString(ELEM_CLOUD_NAME, "Sales");
  msg.AppendClids(ELEM_TARGETS, Clids({1, 2}));
  return Finished(&msg);
}

}  // namespace

// The value tests hold the encoding of these facts as hand-written bytes and use offsets into its
// 39 bytes. Any change here, even in the length of the name, has to be repeated there.
DNodeFacts SampleFacts() {
  DNodeFacts facts;
  facts.SetAnchor(true);
  facts.SetClid(DClid::FromValue(5));
  facts.SetPermaClid(DPermaClid::FromValue(0x332211C9A0001234));
  facts.SetNetAddr(DNetAddr::Inet(6, {10, 1, 2, 3}, 7358));
  facts.SetNodeName("PC1");
  facts.SetDbInstance(kInstance);
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetVotes(VOTES_ANCHOR_MARK | 5);
  return facts;
}

// Encodes all samples anew on each call. The robustness tests loop over this list, so a new
// message type is covered once it has an entry here. Names must stay usable as file names.
std::vector<SampleMessage> AllSampleMessages() {
  return {
      {"lookup_self_request", Transmitted(Request(CMMSG_LOOKUP_SELF, true))},
      {"lookup_self_reply", LookupSelfReply()},
      {"find_anchor_request", FindAnchorRequest()},
      {"find_anchor_reply", FindAnchorReply()},
      {"list_anchors_request", Transmitted(Request(CMMSG_LIST_ANCHORS, false))},
      {"list_anchors_reply", ClidListReply(CMMSG_LIST_ANCHORS)},
      {"list_names_request", Transmitted(Request(CMMSG_LIST_NAMES, false))},
      {"list_names_reply", ListNamesReply()},
      {"join_request", JoinRequest()},
      {"join_reply", JoinReply()},
      {"leave_request", Transmitted(Request(CMMSG_LEAVE, true))},
      {"leave_reply", StatusReply(CMMSG_LEAVE, false)},
      {"get_facts_by_name_request", Transmitted(Request(CMMSG_GET_FACTS, true))},
      {"get_facts_by_clid_request", GetFactsByClid()},
      {"get_facts_reply", FactsReply()},
      {"list_clids_request", Transmitted(Request(CMMSG_LIST_CLIDS, false))},
      {"list_clids_reply", ClidListReply(CMMSG_LIST_CLIDS)},
      {"change_address_request", ChangeAddressRequest()},
      {"change_address_reply", StatusReply(CMMSG_CHANGE_ADDRESS, true)},
      {"set_anchor_request", SetAnchorRequest()},
      {"set_anchor_reply", StatusReply(CMMSG_SET_ANCHOR, true)},
      {"node_added", Notice(CMMSG_NODE_ADDED)},
      {"node_removed", Notice(CMMSG_NODE_REMOVED)},
      {"node_changed", Notice(CMMSG_NODE_CHANGED)},
      {"update_prepare", UpdatePrepare()},
      {"update_prepare_reply", StatusReply(CMMSG_UPDATE_PREPARE, false)},
      {"update_abort", UpdateAbort()},
      {"update_abort_reply", StatusReply(CMMSG_UPDATE_ABORT, false)},
      {"pick_propose", Pick(CMMSG_PICK_PROPOSE)},
      {"pick_propose_reply", PickReply(CMMSG_PICK_PROPOSE)},
      {"pick_withdraw", Pick(CMMSG_PICK_WITHDRAW)},
      {"pick_withdraw_reply", PickReply(CMMSG_PICK_WITHDRAW)},
      {"pick_commit", Pick(CMMSG_PICK_COMMIT)},
      {"pick_commit_reply", PickReply(CMMSG_PICK_COMMIT)},
      {"pick_start", Pick(CMMSG_PICK_START)},
      {"pick_start_reply", PickReply(CMMSG_PICK_START)},
  };
}

}  // namespace testmsg
