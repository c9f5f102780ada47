// The permanent node identifier DPermaClid (a stamp and a network adapter address, unique across
// clouds and time), the cloud identifier DCloudId (the creation time of the cloud) and the cloud
// name DCloudName (compared without regard to case).
// Thread-compatible: callers synchronise (plain values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/net.h"

inline constexpr size_t kPermaClidBytes = 8;
inline constexpr size_t kCloudIdBytes = 8;

// Bits 0-15 the stamp; bits 16-63 the adapter address, its byte 0 in bits 16-23.
class DPermaClid {
 public:
  constexpr DPermaClid() = default;
  static constexpr DPermaClid Null() { return DPermaClid(); }
  static constexpr DPermaClid FromValue(uint64_t value) { return DPermaClid(value); }
  static DPermaClid Compose(uint16_t stamp, const platform::HwAddr& adapter);
  // Eight bytes, least significant first; never rejected.
  static DPermaClid FromBytes(std::span<const uint8_t, kPermaClidBytes> bytes);

  uint64_t Value() const { return m_value; }
  bool IsNull() const { return m_value == 0; }
  uint16_t Stamp() const { return static_cast<uint16_t>(m_value); }
  platform::HwAddr Adapter() const;
  std::array<uint8_t, kPermaClidBytes> ToBytes() const;
  // 16 lowercase hex digits, most significant first (the adapter address reversed, then the
  // stamp); "<null>" for the null identifier.
  std::string ToText() const;

  friend bool operator==(DPermaClid a, DPermaClid b) = default;

 private:
  constexpr explicit DPermaClid(uint64_t value) : m_value(value) {}

  uint64_t m_value = 0;
};
static_assert(sizeof(DPermaClid) == kPermaClidBytes);

// The system time (100 ns units since 1601, UTC) at which the cloud was created. Only equality
// of all 64 bits means anything.
class DCloudId {
 public:
  constexpr DCloudId() = default;
  constexpr explicit DCloudId(uint64_t creationTime) : m_value(creationTime) {}
  // Eight bytes, the low 32 bits first, each half least significant byte first.
  static DCloudId FromBytes(std::span<const uint8_t, kCloudIdBytes> bytes);

  uint64_t Value() const { return m_value; }
  bool IsNull() const { return m_value == 0; }
  std::array<uint8_t, kCloudIdBytes> ToBytes() const;

  friend bool operator==(DCloudId a, DCloudId b) = default;

 private:
  uint64_t m_value = 0;
};
static_assert(sizeof(DCloudId) == kCloudIdBytes);

// Longest cloud name, in bytes of the narrow (UTF-8) text.
inline constexpr size_t MAX_CLOUDNAME_LENGTH = 30;

// A cloud name of 1 to MAX_CLOUDNAME_LENGTH bytes, or empty while there is none. Two names are
// the same cloud when they differ at most in the case of the letters A-Z; bytes of multibyte
// characters are never folded (in UTF-8 none of them is an ASCII letter).
class DCloudName {
 public:
  DCloudName() = default;

  // True for a name of 1 to MAX_CLOUDNAME_LENGTH bytes.
  static bool IsValid(std::string_view name);
  // Takes a valid name; false, leaving the value alone, for any other.
  bool Set(std::string_view name);
  void Clear() { m_text = {}; }
  bool IsEmpty() const { return m_text[0] == '\0'; }
  std::string_view Text() const { return m_text.data(); }
  const char* CStr() const { return m_text.data(); }

  // The same cloud as `other`, without regard to case.
  bool Matches(std::string_view other) const;
  friend bool operator==(const DCloudName& a, const DCloudName& b) { return a.Matches(b.Text()); }

 private:
  std::array<char, MAX_CLOUDNAME_LENGTH + 1> m_text{};
};

// Equality of cloud names without regard to the case of A-Z.
bool SameCloudName(std::string_view a, std::string_view b);
