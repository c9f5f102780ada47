// Rules for registry key and value names, shared by the stored tree and the HKEY_DYN_DATA view:
// length and character checks, splitting a key path at "\", comparison without regard to ASCII
// case. Safe for concurrent use (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regnames {

// kErrorInvalidParameter for a value name that is too long or holds a NUL; else kErrorSuccess.
[[nodiscard]] uint32_t CheckValueName(std::string_view name);

// Splits a key path ("a\b\c"; "" is the empty path) into its names, checking each: empty names
// (a leading, trailing or doubled "\"), over-long names and NULs give kErrorInvalidParameter.
[[nodiscard]] uint32_t SplitKeyPath(std::string_view path, std::vector<std::string_view>* names);

// True when the names are equal without regard to ASCII case, as the store compares them.
bool SameName(std::string_view a, std::string_view b);

// The name in the case it compares in: two names are the same when their folded forms are equal.
std::string Folded(std::string_view name);

}  // namespace platform::regnames
