#include "update/update_processor.h"

#include "node/globals.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"

DUpdateProcessor::DUpdateProcessor(DExtNodeDir& store, DEngineOps& engine, DWorkQueue& queue,
                                   DCoordination& coordination)
    : m_store(store),
      m_engine(engine),
      m_queue(queue),
      m_coordination(coordination),
      m_list(platform::TickCount) {}

void DUpdateProcessor::ReleaseSubordinate() {
  if (m_nodeRole == ROLE_SUBORDINATE) Reset();
}

void DUpdateProcessor::CheckRoleInvariant() const {
  if (g_localFacts.IsAnchor()) {
    TREVEL_ASSERT_F(m_nodeRole != ROLE_COORDINATOR, "anchor between work items, role %u",
                    m_nodeRole);
  } else {
    TREVEL_ASSERT_F(m_nodeRole == ROLE_PEON, "non-anchor, role %u", m_nodeRole);
  }
}

// The held-back reply goes with the rest of the update; the watchdog count stays, since its items
// are still queued. A subordinate's update is remembered as ended.
void DUpdateProcessor::Reset() {
  if (m_nodeRole == ROLE_SUBORDINATE || m_nodeRole == ROLE_SUBORDINATE_WANNABE) {
    m_ended = EndedUpdate{m_dbUpdate.coordinator, m_dbUpdate.sequence};
  }
  m_dbUpdate = DDbUpdate();
  m_nodeRole = ROLE_PEON;
}

// The coordinator and the subordinate-to-be exist only inside one work item, never on entry. A
// subordinate serves nothing but its update.
bool DUpdateProcessor::Handle(DConmanMsg& message, const DNetAddr& source) {
  TREVEL_ASSERT_F(m_nodeRole == ROLE_PEON || m_nodeRole == ROLE_SUBORDINATE, "role %u",
                  m_nodeRole);
  if (m_nodeRole == ROLE_PEON) return HandleAsPeon(message, source);
  return HandleAsSubordinate(message, source);
}

// The roles Handle began end here, within the same work item.
void DUpdateProcessor::Complete() {
  if (m_nodeRole == ROLE_COORDINATOR) {
    CompleteAsCoordinator();
  } else if (m_nodeRole == ROLE_SUBORDINATE_WANNABE) {
    CompleteAsSubordinate();
  }
}

// Only an anchor takes part in updates: the receive thread queues their messages on anchors only,
// but a node can give the anchor role up while they wait in the queue.
bool DUpdateProcessor::HandleAsPeon(DConmanMsg& message, const DNetAddr& source) {
  const bool anchor = g_localFacts.IsAnchor();
  switch (message.MessageTag()) {
    case CMMSG_JOIN:
    case CMMSG_LEAVE:
    case CMMSG_CHANGE_ADDRESS:
    case CMMSG_SET_ANCHOR:
      if (anchor) OnUpdateRequest(message, source, true);
      return true;
    case CMMSG_UPDATE_PREPARE:
      if (anchor) OnPrepare(message, source);
      return true;
    case CMMSG_UPDATE_ABORT:
      if (anchor) OnAbort(message, source);
      return true;
    default: return false;
  }
}

UpdateRolesMaker AnchorUpdateRoles(DExtNodeDir& store, DEngineOps& engine) {
  return [&store, &engine](DWorkQueue& queue,
                           DCoordination& coordination) -> std::unique_ptr<DUpdateRoles> {
    return std::make_unique<DUpdateProcessor>(store, engine, queue, coordination);
  };
}
