// Node identifiers: DClid, the compact 32-bit identifier of a node inside its cloud (four levels
// of member numbers, all nodes of a cloud in one level-1 group of at most 64 members), the ordered
// identifier list DClidList, the member set DMemberVector, and the rule that gives a joining node
// its identifier.
// Thread-compatible: callers synchronise (plain values).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/status_type.h"

inline constexpr size_t kClidBytes = 4;

class DClid {
 public:
  // Members of one level-1 group, numbered 0 to 63 (the level-1 field is wider).
  static constexpr int GROUP_SIZE = 64;
  static constexpr int kLevels = 4;

  // Null until given a value: a forgotten assignment must not name node 0.0.
  constexpr DClid() = default;
  static constexpr DClid Null() { return DClid(); }

  // A raw value under the validity rule: bit 30 or 31 set, other than all ones, gives null.
  static DClid FromValue(uint32_t value);
  // Four bytes, least significant first, under the same rule.
  static DClid FromBytes(std::span<const uint8_t, kClidBytes> bytes);
  // members[0] is level 1; 1 to 4 members, each fitting its field (8, 8, 8, 6 bits), else null.
  static DClid FromMembers(std::span<const int> members);
  // `base` with its level-1 field replaced by m; null when base is null or m lies outside 0..255.
  static DClid WithMember(DClid base, int m);

  uint32_t Value() const { return m_value; }
  std::array<uint8_t, kClidBytes> ToBytes() const;
  bool IsNull() const { return m_value == kNullValue; }

  // The field of `level` (1..4); -1 for level <= 0 or a null identifier; 0 for level > 4.
  int MemberNumber(int level) const;
  // -1 when null; else the highest of levels 4, 3, 2 whose field is non-zero, else 1.
  int Depth() const;
  // The identifier with the fields of levels 1..level cleared: nodes in the same level-n group
  // have equal Group(n). Null for level < 1 or a null identifier; 0 for level > 4.
  DClid Group(int level) const;
  // Fields from level max(Depth(), min(minLevels, 4)) down to 1, joined by full stops ("0.5",
  // "1.2.3"); "<null>" for the null identifier.
  std::string ToText(int minLevels = 2) const;

  friend bool operator==(DClid a, DClid b) = default;

 private:
  static constexpr uint32_t kNullValue = 0xFFFFFFFF;
  constexpr explicit DClid(uint32_t value) : m_value(value) {}

  uint32_t m_value = kNullValue;
};
static_assert(sizeof(DClid) == kClidBytes);

// An ordered sequence of identifiers, duplicates allowed, in the order appended.
class DClidList {
 public:
  size_t Size() const { return m_clids.size(); }
  bool IsEmpty() const { return m_clids.empty(); }
  // Index of the first element equal to `clid`, or -1.
  int Lookup(DClid clid) const;
  void Append(DClid clid) { m_clids.push_back(clid); }
  // Removes every element equal to `clid`.
  void RemoveAll(DClid clid);
  void Clear() { m_clids.clear(); }
  // REQUIRES: index < Size().
  DClid operator[](size_t index) const;

  std::vector<DClid>::const_iterator begin() const { return m_clids.begin(); }
  std::vector<DClid>::const_iterator end() const { return m_clids.end(); }

  friend bool operator==(const DClidList& a, const DClidList& b) = default;

 private:
  std::vector<DClid> m_clids;
};

// A set of level-1 member numbers 0..63: member n is bit n mod 32 of word n div 32.
class DMemberVector {
 public:
  void Clear();
  // REQUIRES (both): 0 <= n < DClid::GROUP_SIZE.
  void Set(int n);
  bool IsSet(int n) const;
  int Count() const { return m_count; }

 private:
  std::array<uint32_t, 2> m_words{};
  int m_count = 0;
};

// The identifier of a node joining the directory whose identifiers are `entries`: the lowest
// member number 0..63 not used by an entry of the local node's level-1 group, joined to that
// group (the local node has no identifier yet when it creates the cloud: the group of 0).
// CLSTATUS_DIRFULL when all 64 are taken, else CLSTATUS_SUCCESS with `out` set.
// REQUIRES: the directory lock held, so that no other node receives the same number.
ClStatus NewNodeClid(std::span<const DClid> entries, DClid local, DClid* out);
