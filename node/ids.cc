/*
 * Converts identifiers between integers, byte arrays and text, and compares cloud names. The byte
 * order comes from shifts rather than from memory layout, so stored and sent bytes are the same on
 * every host.
 */
#include "node/ids.h"

#include <algorithm>
#include <cstdio>

namespace {

template <size_t N>
uint64_t LittleEndian(std::span<const uint8_t, N> bytes) {
  uint64_t value = 0;
  // The cast widens before the shift; a byte promoted to int could not be shifted by 32 or more.
  for (size_t i = 0; i < N; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

template <size_t N>
std::array<uint8_t, N> LittleEndianBytes(uint64_t value) {
  std::array<uint8_t, N> bytes;
  for (size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

constexpr int kAdapterShift = 16;

// Works without the locale, so two nodes agree on a name whatever their settings.
char FoldAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DPermaClid DPermaClid::Compose(uint16_t stamp, const platform::HwAddr& adapter) {
  uint64_t value = stamp;
  for (size_t i = 0; i < adapter.size(); ++i) {
    // Byte 0 lands at bit 16 and byte 5 at bit 56, clear of the stamp in the low 16 bits.
    value |= static_cast<uint64_t>(adapter[i]) << (kAdapterShift + 8 * i);
  }
  return DPermaClid(value);
}

DPermaClid DPermaClid::FromBytes(std::span<const uint8_t, kPermaClidBytes> bytes) {
  return DPermaClid(LittleEndian(bytes));
}

platform::HwAddr DPermaClid::Adapter() const {
  platform::HwAddr adapter;
  for (size_t i = 0; i < adapter.size(); ++i) {
    adapter[i] = static_cast<uint8_t>(m_value >> (kAdapterShift + 8 * i));
  }
  return adapter;
}

std::array<uint8_t, kPermaClidBytes> DPermaClid::ToBytes() const {
  return LittleEndianBytes<kPermaClidBytes>(m_value);
}

std::string DPermaClid::ToText() const {
  if (IsNull()) return "<null>";
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(m_value));
  return text;
}

DCloudId DCloudId::FromBytes(std::span<const uint8_t, kCloudIdBytes> bytes) {
  return DCloudId(LittleEndian(bytes));
}

std::array<uint8_t, kCloudIdBytes> DCloudId::ToBytes() const {
  return LittleEndianBytes<kCloudIdBytes>(m_value);
}

bool DCloudName::IsValid(std::string_view name) {
  // An embedded zero byte is refused because Text() ends at the first one.
  return !name.empty() && name.size() <= MAX_CLOUDNAME_LENGTH &&
         name.find('\0') == std::string_view::npos;
}

bool DCloudName::Set(std::string_view name) {
  if (!IsValid(name)) return false;
  // Clearing first leaves no tail of a longer old name, and the array's extra byte keeps a 30-byte
  // name terminated.
  m_text = {};
  std::copy(name.begin(), name.end(), m_text.begin());
  return true;
}

bool DCloudName::Matches(std::string_view other) const { return SameCloudName(Text(), other); }

bool SameCloudName(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also compares lengths, so a prefix does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return FoldAsciiLetter(x) == FoldAsciiLetter(y); });
}
