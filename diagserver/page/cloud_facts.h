// This node's cloud as the engine and the directory show it: the cloud's name, the engine's
// status, every member with its address and whether it is up, and the votes behind quorum. The
// command line's `trevel status` and the Sentrel page gather it the same way.
// Thread-compatible: each call gathers on its caller's thread (it waits for the engine and, for
// members without an address in this node's directory, briefly for the cloud's anchors).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagserver/page/engine_answer.h"

namespace harrowd::page {

struct Member {
  EngineNode node;
  std::optional<std::string> address;  // "a.b.c.d:port"; unknown when no anchor said
};

struct CloudFacts {
  std::string cloud;        // the configured cloud's name; empty when none is set up
  bool engineRuns = false;  // vortand answered
  EngineStatus engine;
  std::vector<Member> members;  // in the engine's order
  uint32_t votesUp = 0;         // of the anchors the engine sees up
  uint32_t votesAll = 0;        // of every anchor

  bool QuorumHeld() const { return engineRuns && engine.quorum == "held"; }
  // This node's entry among the members; null when the engine does not list it.
  const Member* Self() const;
};

CloudFacts GatherCloudFacts();

}  // namespace harrowd::page
