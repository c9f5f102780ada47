// Which nodes the engine hears: the time each clid's heartbeat was last heard. A node is up while
// its last heartbeat is less than kUpWindow old; Sweep reports the nodes whose state changed
// since the previous sweep.
// Thread-compatible: callers synchronise (owned by the engine's loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "node/clid.h"

using EngineClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kUpWindow{2000};

class Liveness {
 public:
  void Heard(DClid clid, EngineClock::time_point now);
  bool IsUp(DClid clid, EngineClock::time_point now) const;

  struct Changes {
    std::vector<DClid> up;
    std::vector<DClid> down;
  };
  // Nodes that came up or went down since the last sweep; nodes down at the sweep are forgotten.
  Changes Sweep(EngineClock::time_point now);

  // Forgets everything (the engine stopped).
  void Clear() { m_nodes.clear(); }

 private:
  struct Node {
    EngineClock::time_point lastHeard;
    bool reportedUp = false;
  };
  std::map<uint32_t, Node> m_nodes;  // by clid value
};
