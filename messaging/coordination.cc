/*
 * Sorts arriving prepares, aborts and notices into verdicts, and keeps one event that tells this
 * node's own update to end. Judge reads the coordinating flag that Begin and End write. The count
 * kept by Waiting objects and the outranked flag share m_lock, and a change to either derives the
 * event again from both.
 */
#include "messaging/coordination.h"

#include <utility>

#include "node/globals.h"
#include "platform/assert.h"
#include "wire/reply.h"

DCoordination::DCoordination(DDirectoryView* directory, platform::Event giveWay)
    : m_directory(directory), m_giveWay(std::move(giveWay)) {}

void DCoordination::Begin() {
  // Cleared before the store: once m_coordinating is true, Judge may set the flag from another
  // thread, and a later clear would lose it.
  SetOutranked(false);
  m_coordinating.store(true);
}

void DCoordination::End() {
  m_coordinating.store(false);
  SetOutranked(false);
}

bool DCoordination::MustGiveWay() {
  std::lock_guard lock(m_lock);
  return m_waiting > 0 || m_outranked;
}

// A prepare of precedence is queued whatever this node does now: it is served in turn, and until
// then this node begins nothing of its own. The other verdicts need this node to coordinate.
DCoordination::Verdict DCoordination::Judge(DConmanMsg& message, const DNetAddr& source) {
  const uint16_t tag = message.MessageTag();
  const bool notice = tag >= kTagNoticeFirst && tag <= kTagNoticeLast;
  if (!notice && tag != CMMSG_UPDATE_PREPARE && tag != CMMSG_UPDATE_ABORT) return Verdict::kQueue;
  DClid sender;
  if (!FromAnchor(message, source, &sender)) return Verdict::kQueue;
  if (notice || !ToMe(message)) return Verdict::kQueueAnchors;
  // With this node at 5, a prepare from 3 gets kQueuePrecedence; one from 9 gets kRefuseBusy while
  // coordinating, else kQueueAnchors. Equality cannot occur, as FromAnchor rejects this node's own
  // identifier.
  const bool precedes = sender.Value() < g_localFacts.Clid().Value();
  if (tag == CMMSG_UPDATE_PREPARE && precedes) {
    if (m_coordinating.load()) SetOutranked(true);
    return Verdict::kQueuePrecedence;
  }
  if (!m_coordinating.load()) return Verdict::kQueueAnchors;
  return tag == CMMSG_UPDATE_PREPARE ? Verdict::kRefuseBusy : Verdict::kQueueAndAnswer;
}

std::optional<DConmanMsg> DCoordination::Answer(DConmanMsg& message, ClStatus status) {
  const DNodeIdentity self = NodeIdentity();
  std::optional<DConmanMsg> reply =
      BuildReply(message, self.facts.Clid(), self.cloudName, m_directory->CurrentInstance());
  if (reply) reply->AppendU32(ELEM_STATUS, status.Code());
  return reply;
}

bool DCoordination::FromAnchor(DConmanMsg& message, const DNetAddr& source, DClid* sender) {
  return message.GetClid(true, ELEM_SENDER, sender) && !sender->IsNull() &&
         *sender != g_localFacts.Clid() && m_directory->IsAnchorAt(*sender, source);
}

bool DCoordination::ToMe(DConmanMsg& message) {
  DClidList targets;
  // A message without readable targets counts as not addressed here, so Judge queues it as
  // kQueueAnchors.
  return message.GetClids(true, ELEM_TARGETS, &targets) &&
         targets.Lookup(g_localFacts.Clid()) >= 0;
}

// The event follows the state under the lock, so that a set and a reset never cross.
void DCoordination::Count(int change) {
  std::lock_guard lock(m_lock);
  // Taking 1 from a count of 0 would wrap to 4294967295 and leave the event set.
  TREVEL_ASSERT_F(change > 0 || m_waiting > 0, "waiting %u, change %d", m_waiting, change);
  m_waiting = static_cast<uint32_t>(static_cast<int64_t>(m_waiting) + change);
  SignalGiveWay();
}

void DCoordination::SetOutranked(bool outranked) {
  std::lock_guard lock(m_lock);
  m_outranked = outranked;
  SignalGiveWay();
}

void DCoordination::SignalGiveWay() {
  // Either reason suffices: End clears the outranked flag, yet one waiting prepare keeps the event
  // set.
  if (m_waiting > 0 || m_outranked) {
    m_giveWay.Set();
  } else {
    m_giveWay.Reset();
  }
}

DCoordination::Waiting::Waiting(DCoordination* coordination) : m_coordination(coordination) {
  m_coordination->Count(1);
}

DCoordination::Waiting::~Waiting() { m_coordination->Count(-1); }
