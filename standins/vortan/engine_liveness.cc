// Heartbeats, who is up, quorum, and the engine events they lead to.
#include "service/status.h"
#include "standins/vortan/engine.h"
#include "standins/vortan/hb_events.h"

namespace {

// Serial-number order of directory instances: a is ahead of b.
bool InstanceAhead(uint32_t a, uint32_t b) {
  const uint32_t diff = a - b;
  return diff >= 1 && diff <= 0x7FFFFFFF;
}

}  // namespace

void VortanEngine::Tick(EngineClock::time_point now) {
  if (Running()) SendHeartbeat(false);
  ReportLiveness(m_liveness.Sweep(now));
  if (!Running()) return;
  SettleQuorum(now);
  SettleAnchors(now);
}

void VortanEngine::SendHeartbeat(bool hello) {
  m_output.SendHeartbeat(Heartbeat{m_cloud, m_self.Clid(), m_copy.Instance(), hello});
}

// Heartbeats of other clouds, and this node's own coming back over the loop, are not news. A
// peer's hello is answered at once, so that its engine counts this node up from its start.
void VortanEngine::Heard(const Heartbeat& heartbeat, EngineClock::time_point now) {
  if (!Running() || heartbeat.cloud != m_cloud || heartbeat.clid == m_self.Clid()) return;
  m_liveness.Heard(heartbeat.clid, now);
  if (heartbeat.hello) SendHeartbeat(false);
  MaybeResync(heartbeat.instance);
}

// Once per instance the peers are ahead with, while the configuration manager runs.
void VortanEngine::MaybeResync(uint32_t instance) {
  if (m_phase != EnginePhase::kRun || !InstanceAhead(instance, m_copy.Instance())) return;
  if (m_resyncTarget != 0 && !InstanceAhead(instance, m_resyncTarget)) return;
  m_resyncTarget = instance;
  PostEvent(ENGINE_EVENT_RESYNC_NODEDIR, instance);
}

bool VortanEngine::IsUp(const DNodeFacts& node, EngineClock::time_point now) const {
  if (node.Clid() == m_self.Clid()) return Running();
  return m_liveness.IsUp(node.Clid(), now);
}

// The up anchors must hold more than half of all anchor votes.
ClStatus VortanEngine::QuorumStatus(EngineClock::time_point now) const {
  uint32_t total = 0;
  uint32_t up = 0;
  for (const auto& [value, node] : m_copy.Nodes()) {
    if (!node.IsAnchor()) continue;
    total += node.VoteCount();
    if (IsUp(node, now)) up += node.VoteCount();
  }
  return 2 * up > total ? CLSTATUS_SUCCESS : CLSTATUS_LACK_OF_QUORUM;
}

std::set<uint32_t> VortanEngine::UpAnchors(EngineClock::time_point now) const {
  std::set<uint32_t> up;
  for (const auto& [value, node] : m_copy.Nodes()) {
    if (node.IsAnchor() && IsUp(node, now)) up.insert(value);
  }
  return up;
}

void VortanEngine::ReportLiveness(const Liveness::Changes& changes) {
  for (DClid clid : changes.up) m_output.Report(HBEV_CONNUP, NodeName(clid), clid.ToText());
  for (DClid clid : changes.down) m_output.Report(HBEV_CONNDOWN, NodeName(clid), clid.ToText());
}

void VortanEngine::SettleQuorum(EngineClock::time_point now) {
  const bool held = QuorumStatus(now) == CLSTATUS_SUCCESS;
  if (m_quorum == held) return;
  m_quorum = held;
  m_output.Report(held ? HBEV_QUORUM : HBEV_NOQUORUM, NodeName(m_self.Clid()), m_self.Clid().ToText());
}

// A change in the set of up anchors asks the configuration manager for a new pick.
void VortanEngine::SettleAnchors(EngineClock::time_point now) {
  if (m_phase != EnginePhase::kRun) return;
  std::set<uint32_t> up = UpAnchors(now);
  if (up == m_upAnchors) return;
  m_upAnchors = std::move(up);
  PostEvent(ENGINE_EVENT_PICK_NODE, 0);
}

std::string VortanEngine::NodeName(DClid clid) const {
  const DNodeFacts* node = m_copy.Get(clid);
  if (node != nullptr) return std::string(node->NodeName());
  return clid == m_self.Clid() ? std::string(m_self.NodeName()) : std::string();
}
