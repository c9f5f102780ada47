#include "messaging/request_processor.h"

#include <optional>
#include <string>
#include <vector>

#include "messaging/send.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"
#include "service/conman_metrics.h"
#include "service/status.h"
#include "wire/reply.h"

DRequestProcessor::DRequestProcessor(DDirectoryView* directory,
                                     std::unique_ptr<DUpdateRoles> updates)
    : m_directory(directory), m_updates(std::move(updates)) {}

namespace {

// The messages that change a directory on their sender's word: only an anchor may send them.
bool NeedsAnchorSender(uint16_t tag) {
  switch (tag) {
    case CMMSG_UPDATE_PREPARE:
    case CMMSG_UPDATE_ABORT:
    case CMMSG_NODE_ADDED:
    case CMMSG_NODE_REMOVED:
    case CMMSG_NODE_CHANGED: return true;
    default: return false;
  }
}

// The read-only requests that Answer serves, as the metrics count them.
std::optional<RequestKind> ReadRequestKind(uint16_t tag) {
  switch (tag) {
    case CMMSG_LOOKUP_SELF: return RequestKind::kLookupSelf;
    case CMMSG_FIND_ANCHOR: return RequestKind::kFindAnchor;
    case CMMSG_LIST_ANCHORS: return RequestKind::kListAnchors;
    case CMMSG_LIST_NAMES: return RequestKind::kListNames;
    case CMMSG_GET_FACTS: return RequestKind::kGetFacts;
    case CMMSG_LIST_CLIDS: return RequestKind::kListClids;
    default: return std::nullopt;
  }
}

}  // namespace

void DRequestProcessor::Process(DConmanMsg& message, const DNetAddr& source) {
  if (NeedsAnchorSender(message.MessageTag()) && !FromTrustedAnchor(message, source)) return;
  if (m_updates == nullptr) return Answer(message, source);
  if (!m_updates->Handle(message, source)) Answer(message, source);
  m_updates->Complete();
}

// An anchor of this node's directory, at the address the directory records for it: anything
// else (no sender, the null identifier, another address) may be forged and is dropped.
bool DRequestProcessor::FromTrustedAnchor(DConmanMsg& message, const DNetAddr& source) {
  DClid sender;
  if (!message.GetClid(true, ELEM_SENDER, &sender)) sender = DClid::Null();
  if (!sender.IsNull() && m_directory->IsAnchorAt(sender, source)) return true;
  m_untrusted.Note(message.MessageTag(), sender, source);
  return false;
}

void DRequestProcessor::ReleaseSubordinate() {
  if (m_updates != nullptr) m_updates->ReleaseSubordinate();
}

void DRequestProcessor::CheckRoleInvariant() const {
  if (m_updates != nullptr) m_updates->CheckRoleInvariant();
}

void DRequestProcessor::Answer(DConmanMsg& message, const DNetAddr& source) {
  if (const std::optional<RequestKind> kind = ReadRequestKind(message.MessageTag())) {
    ConmanMetrics().CountRequest(*kind);
  }
  switch (message.MessageTag()) {
    case CMMSG_LOOKUP_SELF: return AnswerLookupSelf(message, source);
    case CMMSG_FIND_ANCHOR: return AnswerFindAnchor(message, source);
    case CMMSG_LIST_ANCHORS: return AnswerListClids(message, source, true);
    case CMMSG_LIST_NAMES: return AnswerListNames(message, source);
    case CMMSG_GET_FACTS: return AnswerGetFacts(message, source);
    case CMMSG_LIST_CLIDS: return AnswerListClids(message, source, false);
    case CMMSG_NODE_ADDED:
    case CMMSG_NODE_REMOVED:
    case CMMSG_NODE_CHANGED: return TakeNotice(message);
    default: return;
  }
}

std::optional<DConmanMsg> DRequestProcessor::StandardReply(DConmanMsg& request) {
  const DNodeIdentity self = NodeIdentity();
  return BuildReply(request, self.facts.Clid(), self.cloudName, m_directory->CurrentInstance());
}

// A reply that could not be built whole has a status, and SendReply then sends nothing.
void DRequestProcessor::AnswerFindAnchor(DConmanMsg& request, const DNetAddr& source) {
  if (std::optional<DConmanMsg> reply = StandardReply(request)) SendReply(*reply, source);
}

// The requester learns its own entry and the address it is seen from.
void DRequestProcessor::AnswerLookupSelf(DConmanMsg& request, const DNetAddr& source) {
  std::string name;
  if (!request.GetString(true, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &name)) return;
  DNodeFacts facts;
  if (m_directory->ReadEntry(name, &facts) != CLSTATUS_SUCCESS) return;
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  facts.SetDbInstance(m_directory->CurrentInstance());
  reply->AppendFacts(ELEM_NODE_FACTS, facts);
  reply->AppendAddress(ELEM_ADDRESS, source);
  reply->AppendCloudId(ELEM_CLOUD_ID, g_cloudId.Get());
  SendReply(*reply, source);
}

// A list is the whole directory or nothing: a walk that stopped early is answered with its
// status, since a requester would take the part for the whole (synchronisation deletes what a
// listing leaves out).
void DRequestProcessor::AnswerListClids(DConmanMsg& request, const DNetAddr& source,
                                        bool anchorsOnly) {
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  std::vector<DClid> clids;
  const ClStatus status = m_directory->ForEachEntry([&](const DNodeFacts& entry) {
    if (!anchorsOnly || entry.IsAnchor()) clids.push_back(entry.Clid());
    return true;
  });
  if (status.IsSuccess()) {
    AppendClidList(&*reply, clids);
  } else {
    reply->AppendU32(ELEM_STATUS, status.Code());
  }
  SendReply(*reply, source);
}

void DRequestProcessor::AnswerListNames(DConmanMsg& request, const DNetAddr& source) {
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  std::vector<std::string> names;
  const ClStatus status = m_directory->ForEachEntry([&](const DNodeFacts& entry) {
    names.emplace_back(entry.NodeName());
    return true;
  });
  if (status.IsSuccess()) {
    AppendNameList(&*reply, names);
  } else {
    reply->AppendU32(ELEM_STATUS, status.Code());
  }
  SendReply(*reply, source);
}

// By identifier when one is given, else by name; an unknown node gets no reply.
void DRequestProcessor::AnswerGetFacts(DConmanMsg& request, const DNetAddr& source) {
  DClid clid;
  std::string name;
  DNodeFacts facts;
  if (request.GetClid(true, ELEM_TARGET_CLID, &clid)) {
    if (m_directory->LookupClid(clid, &facts)) SendFacts(request, facts, source);
  } else if (request.GetString(true, ELEM_NODE_NAME, MAX_NODENAME_LENGTH, &name)) {
    if (m_directory->ReadEntry(name, &facts) == CLSTATUS_SUCCESS) {
      SendFacts(request, facts, source);
    }
  }
}

void DRequestProcessor::SendFacts(DConmanMsg& request, DNodeFacts facts, const DNetAddr& source) {
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  facts.SetDbInstance(m_directory->CurrentInstance());
  reply->AppendFacts(ELEM_NODE_FACTS, facts);
  SendReply(*reply, source);
}

// An anchor applies only the notice of the update it took part in, as a subordinate.
void DRequestProcessor::TakeNotice(DConmanMsg& notice) {
  if (g_localFacts.IsAnchor()) return;
  DCloudId cloudId;
  if (notice.GetCloudId(true, ELEM_CLOUD_ID, &cloudId) && cloudId == g_cloudId.Get()) {
    m_directory->ApplyUpdateNotice(notice);
  }
}
