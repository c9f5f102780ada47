#include "messaging/request_processor.h"

#include <string>
#include <vector>

#include "cloud/globals.h"
#include "messaging/reply.h"
#include "messaging/send.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"
#include "service/status.h"

DRequestProcessor::DRequestProcessor(DDirectoryView* directory, DExtNodeDir& store,
                                     DEngineOps& engine, DWorkQueue& queue)
    : m_directory(directory),
      m_store(store),
      m_engine(engine),
      m_queue(queue),
      m_list(platform::TickCount) {}

void DRequestProcessor::Process(DConmanMsg& message, const DNetAddr& source) {
  Handle(message, source);
  Complete();
}

void DRequestProcessor::ReleaseSubordinate() {
  if (m_nodeRole == ROLE_SUBORDINATE) Reset();
}

void DRequestProcessor::CheckRoleInvariant() const {
  if (g_localFacts.IsAnchor()) {
    TREVEL_ASSERT_F(m_nodeRole != ROLE_COORDINATOR, "anchor between work items, role %u",
                    m_nodeRole);
  } else {
    TREVEL_ASSERT_F(m_nodeRole == ROLE_PEON, "non-anchor, role %u", m_nodeRole);
  }
}

// The held-back reply goes with the rest of the update; the watchdog count stays, since its items
// are still queued.
void DRequestProcessor::Reset() {
  m_dbUpdate = DDbUpdate();
  m_nodeRole = ROLE_PEON;
}

// The coordinator and the subordinate-to-be exist only inside one work item, never on entry.
void DRequestProcessor::Handle(DConmanMsg& message, const DNetAddr& source) {
  TREVEL_ASSERT_F(m_nodeRole == ROLE_PEON || m_nodeRole == ROLE_SUBORDINATE, "role %u",
                  m_nodeRole);
  if (m_nodeRole == ROLE_PEON) {
    HandleAsPeon(message, source);
  } else {
    HandleAsSubordinate(message, source);
  }
}

// The roles Handle began end here, within the same work item.
void DRequestProcessor::Complete() {
  if (m_nodeRole == ROLE_COORDINATOR) {
    CompleteAsCoordinator();
  } else if (m_nodeRole == ROLE_SUBORDINATE_WANNABE) {
    CompleteAsSubordinate();
  }
}

// Only an anchor takes part in updates: the receive thread queues their messages on anchors only,
// but a node can give the anchor role up while they wait in the queue.
void DRequestProcessor::HandleAsPeon(DConmanMsg& message, const DNetAddr& source) {
  const bool anchor = g_localFacts.IsAnchor();
  switch (message.MessageTag()) {
    case CMMSG_JOIN:
    case CMMSG_LEAVE:
    case CMMSG_CHANGE_ADDRESS:
    case CMMSG_SET_ANCHOR:
      if (anchor) OnUpdateRequest(message, source, true);
      return;
    case CMMSG_UPDATE_PREPARE:
      if (anchor) OnPrepare(message, source);
      return;
    case CMMSG_UPDATE_ABORT:
      if (anchor) OnAbort(message, source);
      return;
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
  return BuildReply(request, g_localFacts.Clid(), g_cloudName, m_directory->CurrentInstance());
}

// A reply that could not be built whole has a status, and SendMessage then sends nothing.
void DRequestProcessor::AnswerFindAnchor(DConmanMsg& request, const DNetAddr& source) {
  if (std::optional<DConmanMsg> reply = StandardReply(request)) SendMessage(*reply, source);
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
  reply->AppendCloudId(ELEM_CLOUD_ID, g_cloudId);
  SendMessage(*reply, source);
}

void DRequestProcessor::AnswerListClids(DConmanMsg& request, const DNetAddr& source,
                                        bool anchorsOnly) {
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  std::vector<DClid> clids;
  m_directory->ForEachEntry([&](const DNodeFacts& entry) {
    if (!anchorsOnly || entry.IsAnchor()) clids.push_back(entry.Clid());
    return true;
  });
  AppendClidList(&*reply, clids);
  SendMessage(*reply, source);
}

void DRequestProcessor::AnswerListNames(DConmanMsg& request, const DNetAddr& source) {
  std::optional<DConmanMsg> reply = StandardReply(request);
  if (!reply) return;
  std::vector<std::string> names;
  m_directory->ForEachEntry([&](const DNodeFacts& entry) {
    names.emplace_back(entry.NodeName());
    return true;
  });
  AppendNameList(&*reply, names);
  SendMessage(*reply, source);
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
  SendMessage(*reply, source);
}

// An anchor applies only the notice of the update it took part in, as a subordinate.
void DRequestProcessor::TakeNotice(DConmanMsg& notice) {
  if (g_localFacts.IsAnchor()) return;
  DCloudId cloudId;
  if (notice.GetCloudId(true, ELEM_CLOUD_ID, &cloudId) && cloudId == g_cloudId) {
    m_directory->ApplyUpdateNotice(notice);
  }
}
