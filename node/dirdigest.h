// The digest of a node directory's contents: what two copies at the same instance are compared
// by, so that two different directories under one instance number can be told apart. It covers
// each entry's clid, permanent identifier, name (letter case aside), address and votes with the
// anchor mark, in clid order whatever order the entries come in; an entry's instance is not part
// of it. A 64-bit FNV-1a: a check against faults, not against forgery.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstdint>
#include <span>

#include "node/nodefacts.h"

using DDirDigest = uint64_t;

DDirDigest DirectoryDigest(std::span<const DNodeFacts> entries);
