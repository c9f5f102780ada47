/*
 * Turns one iteration number into the bytes of six registry values and back, so that a reader can
 * check a value without knowing what was written last. WriteNodeEntry encodes and stores the
 * values one after the other. ReadNodeValue fetches one and hands it to DecodeNodeValue, which
 * takes the number out and, except for NodeName, encodes it again to compare type and bytes.
 * Nothing here groups the six writes, so each value is checked by itself.
 */
#include "tests/platform/registry_node_entry.h"

#include <charconv>

#include "platform/syscall.h"

namespace regtest {
namespace {

using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegSz;

// Four bytes for the number and fourteen of fill.
constexpr size_t kAddressSize = 18;

// Low byte first, whatever the host's order: 0x12345678 becomes 78 56 34 12.
std::string Le32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The caller must supply at least four bytes. The cast to unsigned char keeps a byte such as 0xff
// from being sign-extended over the higher bits.
uint32_t FromLe32(std::string_view bytes) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The bytes after the leading number of an address: a pattern that changes with the number.
char AddressFill(uint32_t iteration, size_t position) {
  // Number 1 at position 4 gives 1 * 7 + 4 = 11, and number 2 gives 18, so bytes of two
  // neighbouring iterations do not match each other.
  return static_cast<char>((iteration * 7 + position) & 0xff);
}

struct Encoded {
  uint32_t type;
  std::string bytes;
};

Encoded Encode(std::string_view name, uint32_t n) {
  if (name == "NodeName") return {kRegSz, "NODE-" + std::to_string(n) + std::string(1, '\0')};
  // The number and its complement, so a half taken from another write does not fit.
  if (name == "PermaClid") return {kRegBinary, Le32(n) + Le32(~n)};
  if (name == "Address") {
    std::string bytes = Le32(n);
    for (size_t i = bytes.size(); i < kAddressSize; ++i) bytes += AddressFill(n, i);
    return {kRegBinary, bytes};
  }
  return {kRegDword, Le32(n)};  // Clid, NodeType, Votes
}

bool DecodeName(std::string_view bytes, uint32_t* n) {
  constexpr std::string_view kPrefix = "NODE-";
  // The shortest valid name has the prefix, one digit and the terminating zero, 7 bytes.
  if (bytes.size() < kPrefix.size() + 2 || bytes.substr(0, kPrefix.size()) != kPrefix) return false;
  if (bytes.back() != '\0') return false;
  std::string_view digits = bytes.substr(kPrefix.size(), bytes.size() - kPrefix.size() - 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *n);
  // The digits must be used up to the end, which refuses a name such as NODE-12x.
  return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

uint32_t WriteNodeEntry(platform::Registry& registry, const platform::RegKey& key,
                        uint32_t iteration) {
  for (const char* name : kNodeValueNames) {
    Encoded value = Encode(name, iteration);
    uint32_t error = registry.SetValue(key, name, value.type, value.bytes.data(),
                                       static_cast<uint32_t>(value.bytes.size()));
    // Values written before the failing one stay in place unless the caller wrapped the calls in a
    // transaction.
    if (error != platform::kErrorSuccess) return error;
  }
  return platform::kErrorSuccess;
}

bool DecodeNodeValue(std::string_view name, uint32_t type, std::string_view bytes,
                     uint32_t* iteration) {
  if (name == "NodeName") return type == kRegSz && DecodeName(bytes, iteration);
  size_t size = name == "PermaClid" ? 8 : name == "Address" ? kAddressSize : 4;
  // The size is checked first because FromLe32 reads four bytes unconditionally.
  if (bytes.size() < 4 || bytes.size() != size) return false;
  *iteration = FromLe32(bytes);
  // Encoding the number again covers the complement and the fill without a decoder for each.
  Encoded expected = Encode(name, *iteration);
  return type == expected.type && bytes == expected.bytes;
}

bool ReadNodeValue(platform::Registry& registry, const platform::RegKey& key,
                   std::string_view name, uint32_t* iteration, std::string* why) {
  // Larger than any valid value: the longest is the 18-byte address, and a NodeName takes 16 bytes
  // at most. Anything over 64 bytes comes back as a query error.
  char buffer[64];
  uint32_t type = 0;
  uint32_t size = sizeof buffer;
  uint32_t error = registry.QueryValue(key, name, &type, buffer, &size);
  if (error != platform::kErrorSuccess) {
    *why = std::string(name) + ": error " + std::to_string(error);
    return false;
  }
  if (!DecodeNodeValue(name, type, std::string_view(buffer, size), iteration)) {
    *why = std::string(name) + ": malformed value of type " + std::to_string(type) + ", " +
           std::to_string(size) + " bytes";
    return false;
  }
  return true;
}

}  // namespace regtest
