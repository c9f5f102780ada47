// Registry values as the command line shows and takes them: type names, and data as text
// (strings as they are, REG_MULTI_SZ joined by "\0", REG_BINARY as hex bytes, REG_DWORD as
// 0x%08x on output and decimal or 0x... on input).
// Safe for concurrent use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// "REG_SZ" and so on; other type numbers as "REG_0x%x".
std::string RegTypeName(uint32_t type);
std::optional<uint32_t> RegTypeFromName(const std::string& name);

std::string FormatRegData(uint32_t type, const std::vector<uint8_t>& data);

// The stored bytes for `text` of the type, or nothing when the text is not valid for it.
std::optional<std::vector<uint8_t>> ParseRegData(uint32_t type, const std::string& text);

}  // namespace tools
