// A node entry for exercising the registry across processes: six values (as the node directory
// keeps them) that all encode one iteration number in a self-checking way, so a reader can tell
// a whole value from a torn or foreign one. Thread-compatible: callers synchronise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace regtest {

inline constexpr const char* kNodeValueNames[] = {"NodeName", "Clid",     "PermaClid",
                                                   "Address",  "NodeType", "Votes"};

// Writes the six values for `iteration`, one SetValue each; returns the first failure.
uint32_t WriteNodeEntry(platform::Registry& registry, const platform::RegKey& key,
                        uint32_t iteration);

// True when (type, bytes) is a well-formed value `name` of some entry; `*iteration` is its number.
bool DecodeNodeValue(std::string_view name, uint32_t type, std::string_view bytes,
                     uint32_t* iteration);

// Reads value `name` of `key`; false (with a message in `*why`) when it fails or is malformed.
bool ReadNodeValue(platform::Registry& registry, const platform::RegKey& key,
                   std::string_view name, uint32_t* iteration, std::string* why);

}  // namespace regtest
