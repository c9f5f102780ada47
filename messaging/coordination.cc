#include "messaging/coordination.h"

#include <utility>

#include "node/globals.h"
#include "platform/assert.h"
#include "wire/reply.h"

DCoordination::DCoordination(DDirectoryView* directory, platform::Event giveWay)
    : m_directory(directory), m_giveWay(std::move(giveWay)) {}

bool DCoordination::MustGiveWay() {
  std::lock_guard lock(m_lock);
  return m_waiting > 0;
}

// A prepare of precedence is queued whatever this node does now: it is served in turn, and until
// then this node begins nothing of its own. The other verdicts need this node to coordinate.
DCoordination::Verdict DCoordination::Judge(DConmanMsg& message, const DNetAddr& source) {
  const uint16_t tag = message.MessageTag();
  if (tag != CMMSG_UPDATE_PREPARE && tag != CMMSG_UPDATE_ABORT) return Verdict::kQueue;
  DClid sender;
  if (!FromAnchorToMe(message, source, &sender)) return Verdict::kQueue;
  const bool precedes = sender.Value() < g_localFacts.Clid().Value();
  if (tag == CMMSG_UPDATE_PREPARE && precedes) return Verdict::kQueuePrecedence;
  if (!m_coordinating.load()) return Verdict::kQueue;
  return tag == CMMSG_UPDATE_PREPARE ? Verdict::kRefuseBusy : Verdict::kQueueAndAnswer;
}

std::optional<DConmanMsg> DCoordination::Answer(DConmanMsg& message, ClStatus status) {
  const DNodeIdentity self = NodeIdentity();
  std::optional<DConmanMsg> reply =
      BuildReply(message, self.facts.Clid(), self.cloudName, m_directory->CurrentInstance());
  if (reply) reply->AppendU32(ELEM_STATUS, status.Code());
  return reply;
}

bool DCoordination::FromAnchorToMe(DConmanMsg& message, const DNetAddr& source, DClid* sender) {
  DClidList targets;
  return message.GetClid(true, ELEM_SENDER, sender) && !sender->IsNull() &&
         *sender != g_localFacts.Clid() && message.GetClids(true, ELEM_TARGETS, &targets) &&
         targets.Lookup(g_localFacts.Clid()) >= 0 && m_directory->IsAnchorAt(*sender, source);
}

// The event follows the count under the lock, so that a set and a reset never cross.
void DCoordination::Count(int change) {
  std::lock_guard lock(m_lock);
  TREVEL_ASSERT_F(change > 0 || m_waiting > 0, "waiting %u, change %d", m_waiting, change);
  m_waiting = static_cast<uint32_t>(static_cast<int64_t>(m_waiting) + change);
  if (m_waiting == 0) {
    m_giveWay.Reset();
  } else {
    m_giveWay.Set();
  }
}

DCoordination::Waiting::Waiting(DCoordination* coordination) : m_coordination(coordination) {
  m_coordination->Count(1);
}

DCoordination::Waiting::~Waiting() { m_coordination->Count(-1); }
