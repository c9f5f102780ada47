// One encoded message of every type the configuration manager sends, request and reply, built
// through DConmanMsg as the senders build them; shared by the message tests, the trace decoder's
// tests and the fuzz target's seed generator.
// Thread-compatible: callers synchronise (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/nodefacts.h"

namespace testmsg {

struct SampleMessage {
  std::string name;  // file-name safe: "join_request", "pick_start_reply", ...
  std::vector<uint8_t> bytes;
};

// Facts of node 0.5, an anchor with 5 votes and the anchor mark, at 10.1.2.3:7358, named PC1.
DNodeFacts SampleFacts();

std::vector<SampleMessage> AllSampleMessages();

}  // namespace testmsg
