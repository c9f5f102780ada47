/*
 * Derives a node's state from the age of its last heartbeat, while Sweep compares that state with
 * the one it last reported, so each change is reported once.
 */
#include "standins/vortan/liveness.h"

void Liveness::Heard(DClid clid, EngineClock::time_point now) { m_nodes[clid.Value()].lastHeard = now; }

bool Liveness::IsUp(DClid clid, EngineClock::time_point now) const {
  const auto found = m_nodes.find(clid.Value());
  return found != m_nodes.end() && now - found->second.lastHeard < kUpWindow;
}

Liveness::Changes Liveness::Sweep(EngineClock::time_point now) {
  Changes changes;
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    const DClid clid = DClid::FromValue(it->first);
    const bool up = now - it->second.lastHeard < kUpWindow;
    if (up && !it->second.reportedUp) changes.up.push_back(clid);
    if (!up && it->second.reportedUp) changes.down.push_back(clid);
    it->second.reportedUp = up;
    // A forgotten node that is heard again starts with reportedUp false, so a later sweep can
    // report it up anew.
    it = up ? std::next(it) : m_nodes.erase(it);
  }
  return changes;
}
