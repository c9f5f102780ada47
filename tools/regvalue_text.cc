/*
 * Converts registry data between stored bytes and command-line text. FormatRegData and
 * ParseRegData choose a helper by type, and one table serves the type names in both directions.
 * Parsing adds the zero bytes that end strings and lists, and formatting drops them again. Nothing
 * here keeps state between calls.
 */
#include "tools/regvalue_text.h"

#include <cstdio>
#include <cstring>

#include "platform/number_text.h"
#include "platform/registry.h"

namespace tools {
namespace {

struct TypeNameRow {
  uint32_t type;
  const char* name;
};

constexpr TypeNameRow kTypeNames[] = {
    {platform::kRegSz, "REG_SZ"},          {platform::kRegExpandSz, "REG_EXPAND_SZ"},
    {platform::kRegBinary, "REG_BINARY"},  {platform::kRegDword, "REG_DWORD"},
    {platform::kRegMultiSz, "REG_MULTI_SZ"},
};

// Two characters, a backslash and the digit 0, not a zero byte; ParseMulti steps over it with a
// fixed 2.
constexpr char kMultiSeparator[] = "\\0";

std::string Hex(const std::vector<uint8_t>& data) {
  std::string text;
  char byte[3];
  for (uint8_t b : data) {
    std::snprintf(byte, sizeof byte, "%02X", b);
    text += byte;
  }
  return text;
}

// Text up to the first zero byte (a stored string need not carry its terminator).
std::string TextOf(const std::vector<uint8_t>& data, size_t from = 0) {
  std::string text;
  for (size_t i = from; i < data.size() && data[i] != 0; ++i) text += static_cast<char>(data[i]);
  return text;
}

// Walks zero-terminated items until an empty one or the end of the data. The bytes a 0 b c 0 0
// give "a" at 0 and "bc" at 2, then the zero at 5 ends the list. If the last item lacks its
// terminator, `at` lands past the end and the size check stops the loop.
std::string FormatMulti(const std::vector<uint8_t>& data) {
  std::string text;
  for (size_t at = 0; at < data.size() && data[at] != 0;) {
    const std::string item = TextOf(data, at);
    if (!text.empty()) text += kMultiSeparator;
    text += item;
    at += item.size() + 1;
  }
  return text;
}

std::vector<uint8_t> Terminated(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// The reverse of FormatMulti: the text a\0bc becomes a 0 b c 0 0, each item with its terminator
// and one more zero for the list. Empty text gives a single zero byte.
std::vector<uint8_t> ParseMulti(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  // The text does not change inside the loop, so this test only keeps empty text out; the break is
  // the way out.
  while (!text.empty()) {
    const size_t next = text.find(kMultiSeparator, at);
    const std::string item = text.substr(at, next == std::string::npos ? next : next - at);
    bytes.insert(bytes.end(), item.begin(), item.end());
    bytes.push_back(0);
    if (next == std::string::npos) break;
    at = next + 2;
  }
  bytes.push_back(0);
  return bytes;
}

std::optional<std::vector<uint8_t>> ParseDword(const std::string& text) {
  const std::optional<uint32_t> dword = platform::ParseU32(text);
  if (!dword) return std::nullopt;
  std::vector<uint8_t> bytes(sizeof *dword);
  // Copied in the machine's byte order, which FormatRegData reads back the same way.
  std::memcpy(bytes.data(), &*dword, sizeof *dword);
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes pairs of digits in either case with no separators: "0aFF" gives 10 and 255. Empty text is
// valid and gives empty data.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace

std::string RegTypeName(uint32_t type) {
  for (const TypeNameRow& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  char name[24];
  std::snprintf(name, sizeof name, "REG_0x%x", type);
  return name;
}

// Matches exactly, case included, and does not take back the "REG_0x..." form that RegTypeName
// makes for other numbers.
std::optional<uint32_t> RegTypeFromName(const std::string& name) {
  for (const TypeNameRow& row : kTypeNames) {
    if (name == row.name) return row.type;
  }
  return std::nullopt;
}

std::string FormatRegData(uint32_t type, const std::vector<uint8_t>& data) {
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz: return TextOf(data);
    case platform::kRegMultiSz: return FormatMulti(data);
    case platform::kRegDword:
      // A REG_DWORD of any other length is shown as plain hex rather than read as a number.
      if (data.size() == sizeof(uint32_t)) {
        uint32_t value;
        std::memcpy(&value, data.data(), sizeof value);
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", value);
        return text;
      }
      return Hex(data);
    default: return Hex(data);
  }
}

std::optional<std::vector<uint8_t>> ParseRegData(uint32_t type, const std::string& text) {
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz: return Terminated(text);
    case platform::kRegMultiSz: return ParseMulti(text);
    case platform::kRegDword: return ParseDword(text);
    case platform::kRegBinary: return ParseHex(text);
    default: return std::nullopt;
  }
}

}  // namespace tools
