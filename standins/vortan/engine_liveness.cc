// Heartbeats, who is up, quorum, and the engine events they lead to.
#include "service/status.h"
#include "standins/vortan/engine.h"
#include "standins/vortan/hb_events.h"

namespace {

// While peers stay ahead, the resync request is made again after these waits, each twice the one
// before: the anchor that is ahead may have been away when the last one was served.
constexpr std::chrono::seconds kFirstResyncRepeat{5};
constexpr std::chrono::seconds kLastResyncRepeat{60};
// A peer is ahead of the copy for a moment at every update, until the change or its notice
// arrives here: only one still ahead after this long asks for a resync.
constexpr std::chrono::seconds kAheadSettles{1};
// An update reaches the anchors one after the other, each taking the change and then its
// instance: a difference under one instance is a fault only once it has lasted this long.
constexpr std::chrono::seconds kDifferenceSettles{3};

// Serial-number order of directory instances: a is ahead of b.
bool InstanceAhead(uint32_t a, uint32_t b) {
  const uint32_t diff = a - b;
  return diff >= 1 && diff <= 0x7FFFFFFF;
}

}  // namespace

void VortanEngine::Tick(EngineClock::time_point now) {
  if (Running()) SendHeartbeat(false);
  const Liveness::Changes changes = m_liveness.Sweep(now);
  ReportLiveness(changes);
  for (DClid clid : changes.down) m_resync.peers.erase(clid.Value());
  if (!Running()) return;
  SettleQuorum(now);
  SettleAnchors(now);
}

void VortanEngine::SendHeartbeat(bool hello) {
  m_output.SendHeartbeat(Heartbeat{m_cloud, m_self.Clid(), m_copy.Instance(), hello, m_copy.Digest()});
}

// Heartbeats of other clouds, and this node's own coming back over the loop, are not news. A
// peer's hello is answered at once, so that its engine counts this node up from its start.
void VortanEngine::Heard(const Heartbeat& heartbeat, EngineClock::time_point now) {
  if (!Running() || heartbeat.cloud != m_cloud || heartbeat.clid == m_self.Clid()) return;
  m_liveness.Heard(heartbeat.clid, now);
  if (heartbeat.hello) SendHeartbeat(false);
  MaybeResync(heartbeat, now);
}

// A peer ahead of the copy, or an anchor that holds other contents under the copy's instance,
// asks the configuration manager for a resync of that instance.
void VortanEngine::MaybeResync(const Heartbeat& heartbeat, EngineClock::time_point now) {
  if (m_phase != EnginePhase::kRun) return;
  if (InstanceAhead(heartbeat.instance, m_copy.Instance())) return ResyncBehind(heartbeat, now);
  const DNodeFacts* peer = m_copy.Get(heartbeat.clid);
  if (heartbeat.instance == m_copy.Instance() && peer != nullptr && peer->IsAnchor() &&
      heartbeat.digest != m_copy.Digest()) {
    ResyncDiffering(now);
  }
}

// Once the copy has been behind for a moment; then at once when the peer or its instance is
// news, and again with growing waits while the copy stays behind, so that a resync that found no
// anchor ahead is tried again until it finds one.
void VortanEngine::ResyncBehind(const Heartbeat& heartbeat, EngineClock::time_point now) {
  if (m_resync.behind != m_copy.Instance()) {
    m_resync = Resync();
    m_resync.behind = m_copy.Instance();
    m_resync.settles = now + kAheadSettles;
  }
  if (now < m_resync.settles) return;
  const bool newPeer = m_resync.peers.insert(heartbeat.clid.Value()).second;
  const bool newTarget = m_resync.target == 0 || InstanceAhead(heartbeat.instance, m_resync.target);
  if (!newPeer && !newTarget && now < m_resync.next) return;
  m_resync.wait = newPeer || newTarget ? EngineClock::duration(kFirstResyncRepeat)
                                       : std::min<EngineClock::duration>(2 * m_resync.wait, kLastResyncRepeat);
  m_resync.next = now + m_resync.wait;
  if (newTarget) m_resync.target = heartbeat.instance;
  PostEvent(ENGINE_EVENT_RESYNC_NODEDIR, m_resync.target);
}

// Once the difference has settled, and again with growing waits while it lasts; the
// configuration manager decides which of the two directories the cloud keeps.
void VortanEngine::ResyncDiffering(EngineClock::time_point now) {
  const DDirDigest digest = m_copy.Digest();
  if (!m_difference || m_difference->instance != m_copy.Instance() || m_difference->digest != digest) {
    m_difference = Difference{m_copy.Instance(), digest, now + kDifferenceSettles, kFirstResyncRepeat};
    return;
  }
  if (now < m_difference->next) return;
  m_difference->next = now + m_difference->wait;
  m_difference->wait = std::min<EngineClock::duration>(2 * m_difference->wait, kLastResyncRepeat);
  PostEvent(ENGINE_EVENT_RESYNC_NODEDIR, m_copy.Instance());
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
