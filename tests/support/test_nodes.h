// Node facts for tests of the engine: valid directory entries named and numbered as the test
// wants, and a field-by-field comparison.
// Thread-compatible: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "node/nodefacts.h"

namespace testsupport {

// A valid entry: clid 0.`member`, a permanent identifier and a 127.0.0.x address of its own,
// node type NT workstation, `votes` for an anchor (0 otherwise).
DNodeFacts TestNode(const std::string& name, int member, bool anchor, uint32_t votes = 1);

// Every field but the directory instance, as text, for comparisons that say what differs.
std::string FactsText(const DNodeFacts& facts);

}  // namespace testsupport
