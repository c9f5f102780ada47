// The J requests as the engine answers them.
#include <cstring>

#include "service/status.h"
#include "node/configured_cloud.h"
#include "standins/vortan/engine.h"
#include "standins/vortan/registry_directory.h"
#include "standins/vortan/vortan_params.h"

namespace {

// One bit per phase, so that a rule can name several: kPhaseUp is 2 | 4 = 6, which accepts kStart
// and kRun but not kOff.
constexpr uint8_t kPhaseOff = 1 << 0;
constexpr uint8_t kPhaseStart = 1 << 1;
constexpr uint8_t kPhaseRun = 1 << 2;
constexpr uint8_t kPhaseUp = kPhaseStart | kPhaseRun;

uint8_t PhaseBit(EnginePhase phase) {
  switch (phase) {
    case EnginePhase::kOff: return kPhaseOff;
    case EnginePhase::kStart: return kPhaseStart;
    case EnginePhase::kRun: return kPhaseRun;
  }
  return 0;
}

// Copies the word out because packet bytes need not be aligned. Nothing is checked here: for data
// the exact size in the rule covers the offset, for an out area the handler checks the size first.
uint32_t Word(std::span<const std::byte> bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

void PutWord(std::span<std::byte> bytes, size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

// Each row gives the code, the phases, whether other callers may ask, the data size and the
// handler. The handlers read fixed offsets on the strength of that size, so the two change
// together. A code without a row gives null, which Request answers with CLSTATUS_INVALID_OP.
const VortanEngine::Rule* VortanEngine::FindRule(uint32_t code) {
  static const Rule kRules[] = {
      {J_START, kPhaseOff, false, kEngineNodeRecordSize, &VortanEngine::OnStart},
      {J_RUN, kPhaseStart, false, 4, &VortanEngine::OnRun},
      {J_SHUTDOWN, kPhaseRun, false, 4, &VortanEngine::OnShutdown},
      {J_NODE_LOSE_ANCHORITY, kPhaseUp, false, 0, &VortanEngine::OnLoseAnchority},
      {J_QUORUM_STATE, kPhaseUp, true, 4, &VortanEngine::OnQuorumState},
      {J_NODE_STATE, kPhaseUp, true, kJNodeStateDataSize, &VortanEngine::OnNodeState},
      {J_NODEDIR_ADD, kPhaseUp, false, kEngineNodeRecordSize, &VortanEngine::OnDirAdd},
      {J_NODEDIR_CHANGE, kPhaseUp, false, kEngineNodeRecordSize, &VortanEngine::OnDirChange},
      {J_NODEDIR_REMOVE, kPhaseUp, false, kEngineNodeRecordSize, &VortanEngine::OnDirRemove},
      {J_NODEDIR_RESET, kPhaseUp, false, 1, &VortanEngine::OnDirReset},
      {J_NODEDIR_SET_INSTANCE, kPhaseUp, false, 4, &VortanEngine::OnDirSetInstance},
      {J_NODEDIR_GET, kPhaseUp, true, kOutAreaData, &VortanEngine::OnDirGet},
      {J_NODEDIR_LIST_CLIDS, kPhaseUp, true, kOutAreaData, &VortanEngine::OnListClids},
      {J_NODEDIR_LIST_ANCHOR_NODES, kPhaseUp, true, kOutAreaData, &VortanEngine::OnListAnchors},
      {J_POLICY_UPDATE_INCLINATION, kPhaseUp, false, 4, &VortanEngine::OnInclination},
      {J_PICKED_NODE, kPhaseUp, false, kJPickedNodeDataSize, &VortanEngine::OnPickedNode},
      {J_PICK_STARTING, kPhaseUp, false, kJPickStartingDataSize, &VortanEngine::OnPickStarting},
  };
  for (const Rule& rule : kRules) {
    if (rule.code == code) return &rule;
  }
  return nullptr;
}

// In order: the caller, the packet's shape, then the phase (the quorum before J0 is a question
// about a cloud the engine has not been told of yet).
ClStatus VortanEngine::Admit(ConnId conn, const Rule& rule, const EnginePacketView& packet) const {
  // Even a query open to other callers needs a registered configuration manager.
  if (m_caller == kNoConn || (conn != m_caller && !rule.anyCaller)) return CLSTATUS_INVALID_CALLER;
  const bool flagged = packet.header.hasOutArea != 0;
  // The out area flag and the rule must agree both ways: a list request without an out area is
  // refused, and so is J_RUN with one.
  if (flagged != (rule.dataSize == kOutAreaData)) return CLSTATUS_BAD_CLAPPLET_PARAM;
  if (!flagged && packet.data.size() != rule.dataSize) return CLSTATUS_BAD_CLAPPLET_PARAM;
  if (rule.code == J_QUORUM_STATE && m_phase == EnginePhase::kOff) return CLSTATUS_NOT_CONFIGURED;
  // J_RUN sent a second time fails here: its rule has bit 2, the phase is now kRun with bit 4, and
  // 2 & 4 is 0.
  if ((rule.phases & PhaseBit(m_phase)) == 0) return CLSTATUS_INVALID_RUN_LEVEL;
  return CLSTATUS_SUCCESS;
}

// The record is checked before anything changes, so a refused start leaves the engine off. The
// node, the cloud and the copy are all set before the heartbeat, which is built from them; its
// hello makes running peers answer at once.
ClStatus VortanEngine::OnStart(const EnginePacketView& packet, EngineClock::time_point) {
  DNodeFacts self;
  if (!DecodeEngineNodeRecord(packet.data, &self) || self.Clid().IsNull()) return CLSTATUS_ILLEGALDIRENT;
  m_self = self;
  m_cloud = ConfiguredCloudId();
  // Like the engine it stands in for, it starts from the directory an anchor keeps in the
  // registry (none on a node that keeps none); the configuration manager then tells it changes.
  const RegistryDirectory directory = ReadRegistryDirectory();
  m_copy.Reset(directory.nodes, directory.instance);
  m_phase = EnginePhase::kStart;
  SendHeartbeat(true);
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnRun(const EnginePacketView&, EngineClock::time_point now) {
  // The phase comes first, since SettleAnchors does nothing outside kRun. The set of up anchors is
  // still empty from the last stop, so one anchor already up is enough to post the first pick
  // event.
  m_phase = EnginePhase::kRun;
  SettleAnchors(now);
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnShutdown(const EnginePacketView& packet, EngineClock::time_point) {
  const uint32_t command = Word(packet.data, 0);
  if (command != 0 && command != 2 && command != 3) return CLSTATUS_BAD_CLAPPLET_PARAM;
  // The caller stays registered and its queued events and waits remain, unlike after a withdrawal,
  // so J_START may follow without a new registration.
  StopRunning();
  return CLSTATUS_SUCCESS;
}

// Both records of this node change: m_self, and its entry in the copy if it has one. Quorum counts
// votes from the copy alone, so changing only m_self would leave the old votes in the total.
ClStatus VortanEngine::OnLoseAnchority(const EnginePacketView&, EngineClock::time_point) {
  m_self.SetAnchor(false);
  m_self.SetVotes(0);
  if (const DNodeFacts* entry = m_copy.Get(m_self.Clid())) {
    DNodeFacts changed = *entry;
    changed.SetAnchor(false);
    changed.SetVotes(0);
    IgnoreStatus(m_copy.Change(changed));  // the entry was just found: the change cannot miss it
  }
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnQuorumState(const EnginePacketView&, EngineClock::time_point now) {
  // Worked out afresh from the copy and the liveness at this moment, not taken from m_quorum,
  // which is only as recent as the last tick.
  return QuorumStatus(now);
}

ClStatus VortanEngine::OnNodeState(const EnginePacketView& packet, EngineClock::time_point now) {
  const DNodeFacts* node = m_copy.Get(DClid::FromValue(Word(packet.data, 0)));
  if (node == nullptr) return CLSTATUS_NODESTATE_UNKNOWN;
  return IsUp(*node, now) ? CLSTATUS_SUCCESS : CLSTATUS_NODESTATE_DOWN;
}

// An anchor added while the engine runs has just taken part in its own join: it counts as heard
// at its add, so that its votes never join the total without it, and it drops out after the up
// window like any anchor whose heartbeats stop. Adds before the run (a directory fetch) name
// nodes whose state the engine does not know yet, and a member's state does not weigh in quorum:
// both count as up only once heard.
ClStatus VortanEngine::OnDirAdd(const EnginePacketView& packet, EngineClock::time_point now) {
  DNodeFacts facts;
  if (!DecodeEngineNodeRecord(packet.data, &facts) || !facts.IsValidEntry()) return CLSTATUS_ILLEGALDIRENT;
  const ClStatus added = m_copy.Add(facts);
  // With this node as the one anchor, holding one vote, adding a second unheard would give 1 up of
  // 2, and 2 * 1 > 2 fails: quorum would be lost by the join. Counted as heard it is 2 of 2. This
  // node itself is left out because IsUp answers for it from the phase.
  if (added == CLSTATUS_SUCCESS && m_phase == EnginePhase::kRun && facts.IsAnchor() && facts.Clid() != m_self.Clid()) {
    m_liveness.Heard(facts.Clid(), now);
  }
  return added;
}

ClStatus VortanEngine::OnDirChange(const EnginePacketView& packet, EngineClock::time_point) {
  DNodeFacts facts;
  if (!DecodeEngineNodeRecord(packet.data, &facts) || !facts.IsValidEntry()) return CLSTATUS_ILLEGALDIRENT;
  return m_copy.Change(facts);
}

ClStatus VortanEngine::OnDirRemove(const EnginePacketView& packet, EngineClock::time_point) {
  DNodeFacts facts;
  // Only the identifier is used, so the rest of the record need not make a valid entry.
  if (!DecodeEngineNodeRecord(packet.data, &facts) || facts.Clid().IsNull()) return CLSTATUS_ILLEGALDIRENT;
  return m_copy.Remove(facts.Clid());
}

ClStatus VortanEngine::OnDirReset(const EnginePacketView& packet, EngineClock::time_point) {
  switch (static_cast<uint8_t>(packet.data[0])) {
    case kNodeDirResetEmpty:
      m_copy.Reset({}, 0);
      return CLSTATUS_SUCCESS;
    case kNodeDirResetReload: {
      const RegistryDirectory directory = ReadRegistryDirectory();
      m_copy.Reset(directory.nodes, directory.instance);
      return CLSTATUS_SUCCESS;
    }
    default:
      return CLSTATUS_BAD_CLAPPLET_PARAM;
  }
}

ClStatus VortanEngine::OnDirSetInstance(const EnginePacketView& packet, EngineClock::time_point) {
  // Later heartbeats carry this number, and it is what peers' instances are compared with when
  // deciding on a resync.
  m_copy.SetInstance(Word(packet.data, 0));
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnDirGet(const EnginePacketView& packet, EngineClock::time_point) {
  // Admit checks only that there is an out area, not how large it is, so this must come before the
  // identifier is read from it.
  if (packet.outArea.size() < kJNodeDirGetOutSize) return CLSTATUS_BAD_CLAPPLET_PARAM;
  const DNodeFacts* node = m_copy.Get(DClid::FromValue(Word(packet.outArea, kJNodeDirGetClidOffset)));
  if (node == nullptr) return CLSTATUS_UNKNOWN_NODE;
  EncodeEngineNodeRecord(*node, packet.outArea.subspan(kJNodeDirGetRecordOffset, kEngineNodeRecordSize));
  SetReturnedOutSize(packet, kJNodeDirGetOutSize);
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnListClids(const EnginePacketView& packet, EngineClock::time_point) {
  return List(packet, false);
}

ClStatus VortanEngine::OnListAnchors(const EnginePacketView& packet, EngineClock::time_point) {
  return List(packet, true);
}

ClStatus VortanEngine::List(const EnginePacketView& packet, bool anchorsOnly) {
  const std::span<std::byte> area = packet.outArea;
  if (area.size() < sizeof(EngineListHeader)) return CLSTATUS_BAD_CLAPPLET_PARAM;
  const uint32_t capacity = Word(area, offsetof(EngineListHeader, capacity));
  // Dividing the room avoids the overflow of multiplying the capacity: 0x40000000 * 4 wraps to 0
  // in 32 bits and would pass. With 40 bytes after the header, 10 is accepted and 11 refused.
  if (capacity > (area.size() - sizeof(EngineListHeader)) / 4) return CLSTATUS_BAD_CLAPPLET_PARAM;
  const DClid after = DClid::FromValue(Word(area, offsetof(EngineListHeader, startClid)));
  const std::vector<DClid> clids = m_copy.List(after, capacity, anchorsOnly);
  const uint32_t count = static_cast<uint32_t>(clids.size());
  // The request's words share this area with the answer, so capacity and start were read out
  // before anything is written.
  PutWord(area, offsetof(EngineListHeader, count), count);
  for (uint32_t i = 0; i < count; ++i) PutWord(area, sizeof(EngineListHeader) + 4 * i, clids[i].Value());
  SetReturnedOutSize(packet, EngineListOutSize(count));
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnInclination(const EnginePacketView& packet, EngineClock::time_point) {
  const uint32_t inclination = Word(packet.data, 0);
  // A value above 2 is refused and the last accepted one stays.
  if (inclination > 2) return CLSTATUS_BAD_CLAPPLET_PARAM;
  m_inclination = inclination;
  return CLSTATUS_SUCCESS;
}

ClStatus VortanEngine::OnPickedNode(const EnginePacketView& packet, EngineClock::time_point) {
  Pick& pick = m_picks[Word(packet.data, 0)];
  // A new identifier starts from a zeroed entry, so its first report counts 1; a repeat replaces
  // the node and status and carries the count on.
  pick = Pick{Word(packet.data, 4), ClStatus::FromCode(Word(packet.data, 8)), pick.reports + 1};
  return CLSTATUS_SUCCESS;
}

// Another anchor started an election: this configuration manager is asked to take part.
ClStatus VortanEngine::OnPickStarting(const EnginePacketView& packet, EngineClock::time_point) {
  PickStart& start = m_pickStarts[Word(packet.data, 0)];
  start = PickStart{Word(packet.data, 4), start.count + 1};
  // Posted for repeats too, with the pick identifier as argument, where SettleAnchors passes 0.
  PostEvent(ENGINE_EVENT_PICK_NODE, Word(packet.data, 0));
  return CLSTATUS_SUCCESS;
}
