// Node facts for tests of the engine: valid directory entries named and numbered as the test
// wants, a field-by-field comparison, and the node identity a test publishes.
// Thread-compatible: pure functions, but for the publishing ones, which are safe for concurrent
// use as the node identity is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "node/ids.h"
#include "node/nodefacts.h"

namespace testsupport {

// A valid entry: clid 0.`member`, a permanent identifier and a 127.0.0.x address of its own,
// node type NT workstation, `votes` for an anchor (0 otherwise).
DNodeFacts TestNode(const std::string& name, int member, bool anchor, uint32_t votes = 1);

// Every field but the directory instance, as text, for comparisons that say what differs.
std::string FactsText(const DNodeFacts& facts);

// This node is `facts` in the cloud `cloudName` (a valid name) of `cloudId`.
void PublishTestIdentity(const DNodeFacts& facts, std::string_view cloudName, DCloudId cloudId);
// This node's facts become `facts`; its cloud stays.
void PublishLocalFacts(const DNodeFacts& facts);

}  // namespace testsupport
