/*
 * Packs up to four member numbers into one 32-bit value and takes them apart again through the
 * shift and width tables. The factories check their input and answer null for what does not fit,
 * and the readers test for null before they touch a field. NewNodeClid builds on both: it marks
 * the used numbers of one group in a DMemberVector, then takes the first gap.
 */
#include "node/clid.h"

#include <algorithm>

#include "platform/assert.h"
#include "service/status.h"

namespace {

// Bit position and width of each level's field, level 1 first.
constexpr int kShift[DClid::kLevels] = {0, 8, 16, 24};
constexpr int kWidth[DClid::kLevels] = {8, 8, 8, 6};
// No level owns these two bits. The null value has both set, so no identifier built from checked
// fields can equal it.
constexpr uint32_t kReservedBits = 0xC0000000;

// Level 2 gives 0xFF << 8 = 0x0000FF00. Callers keep level within 1..4, since it indexes both
// tables.
constexpr uint32_t FieldMask(int level) {
  return ((1u << kWidth[level - 1]) - 1) << kShift[level - 1];
}

}  // namespace

DClid DClid::FromValue(uint32_t value) {
  if ((value & kReservedBits) != 0) return Null();
  return DClid(value);
}

DClid DClid::FromBytes(std::span<const uint8_t, kClidBytes> bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < kClidBytes; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return FromValue(value);
}

DClid DClid::FromMembers(std::span<const int> members) {
  if (members.empty() || members.size() > kLevels) return Null();
  uint32_t value = 0;
  // Levels not given stay zero, so {5} and {5, 0} make the same identifier.
  for (size_t i = 0; i < members.size(); ++i) {
    const int m = members[i];
    if (m < 0 || m >= (1 << kWidth[i])) return Null();
    value |= static_cast<uint32_t>(m) << kShift[i];
  }
  return DClid(value);
}

DClid DClid::WithMember(DClid base, int m) {
  if (base.IsNull() || m < 0 || m > 255) return Null();
  return DClid((base.m_value & ~FieldMask(1)) | static_cast<uint32_t>(m));
}

std::array<uint8_t, kClidBytes> DClid::ToBytes() const {
  std::array<uint8_t, kClidBytes> bytes;
  for (size_t i = 0; i < kClidBytes; ++i) bytes[i] = static_cast<uint8_t>(m_value >> (8 * i));
  return bytes;
}

int DClid::MemberNumber(int level) const {
  if (level <= 0 || IsNull()) return -1;
  // Answered before FieldMask, which would index past the tables.
  if (level > kLevels) return 0;
  return static_cast<int>((m_value & FieldMask(level)) >> kShift[level - 1]);
}

int DClid::Depth() const {
  if (IsNull()) return -1;
  // Searches from the top, so a zero field below a used one still counts: 0x00010005 has depth 3.
  for (int level = kLevels; level >= 2; --level) {
    if (MemberNumber(level) != 0) return level;
  }
  return 1;
}

DClid DClid::Group(int level) const {
  if (level < 1 || IsNull()) return Null();
  if (level > kLevels) return DClid(0);
  uint32_t cleared = m_value;
  for (int l = 1; l <= level; ++l) cleared &= ~FieldMask(l);
  return DClid(cleared);
}

std::string DClid::ToText(int minLevels) const {
  if (IsNull()) return "<null>";
  // minLevels only pads and never cuts: 0x00010005 prints as "1.0.5" even for 2, while the value 5
  // prints as "5" for 1.
  const int top = std::max(Depth(), std::min(minLevels, kLevels));
  std::string text;
  for (int level = top; level >= 1; --level) {
    text += std::to_string(MemberNumber(level));
    if (level > 1) text += '.';
  }
  return text;
}

int DClidList::Lookup(DClid clid) const {
  const auto it = std::find(m_clids.begin(), m_clids.end(), clid);
  return it == m_clids.end() ? -1 : static_cast<int>(it - m_clids.begin());
}

void DClidList::RemoveAll(DClid clid) { std::erase(m_clids, clid); }

DClid DClidList::operator[](size_t index) const {
  TREVEL_ASSERT_F(index < m_clids.size(), "index=%zu size=%zu", index, m_clids.size());
  return m_clids[index];
}

void DMemberVector::Clear() {
  m_words = {};
  m_count = 0;
}

void DMemberVector::Set(int n) {
  TREVEL_ASSERT_F(n >= 0 && n < DClid::GROUP_SIZE, "member=%d", n);
  uint32_t& word = m_words[static_cast<size_t>(n / 32)];
  const uint32_t bit = 1u << (n % 32);
  // Counted before the bit is set, so setting a member twice leaves the count right.
  if ((word & bit) == 0) ++m_count;
  word |= bit;
}

bool DMemberVector::IsSet(int n) const {
  TREVEL_ASSERT_F(n >= 0 && n < DClid::GROUP_SIZE, "member=%d", n);
  return (m_words[static_cast<size_t>(n / 32)] >> (n % 32) & 1) != 0;
}

ClStatus NewNodeClid(std::span<const DClid> entries, DClid local, DClid* out) {
  // Group(1) of a null identifier is null, and WithMember would then yield null for every number.
  const DClid group = local.IsNull() ? DClid::FromValue(0) : local.Group(1);
  DMemberVector used;
  for (DClid entry : entries) {
    // A null entry gives -1 here, but its group is null too and never equals `group`, so Set is
    // not reached with -1.
    const int member = entry.MemberNumber(1);
    // A stored identifier past the group size takes none of the numbers handed out.
    if (entry.Group(1) == group && member < DClid::GROUP_SIZE) used.Set(member);
  }
  // Gaps are filled first: with members 0, 1 and 3 in use, the new node gets 2.
  for (int m = 0; m < DClid::GROUP_SIZE; ++m) {
    if (!used.IsSet(m)) {
      *out = DClid::WithMember(group, m);
      return CLSTATUS_SUCCESS;
    }
  }
  return CLSTATUS_DIRFULL;
}
