// The HKEY_DYN_DATA view: a fixed, read-only tree of live performance keys whose values are
// computed from the kernel's counters on every read (PerfStats\StatData, value
// "VMM\cPageFaults"). Key nodes are small numbers; kRoot is HKEY_DYN_DATA itself.
// Safe for concurrent use (no state).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::dyndata {

inline constexpr int64_t kRoot = 0;

// The node reached from `node` through `names`; false when there is no such key.
bool Find(int64_t node, const std::vector<std::string_view>& names, int64_t* found);

// The index'th sub-key or value name; false past the end.
bool SubKey(int64_t node, uint32_t index, std::string* name);
bool ValueName(int64_t node, uint32_t index, std::string* name);

// The value's current type and bytes: kErrorFileNotFound when the key has no such value,
// kErrorReadFault when the counter cannot be read.
[[nodiscard]] uint32_t Read(int64_t node, std::string_view name, uint32_t* type, std::string* data);

RegKeyInfo Info(int64_t node);

}  // namespace platform::dyndata
