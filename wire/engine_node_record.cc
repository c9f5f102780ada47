/*
 * Converts a DNodeFacts to and from the engine's fixed binary record, one field at a time at the
 * header's offsets. Both directions check the record's size first, because the copy helpers test
 * no bounds themselves. Encoding clears the buffer before filling it; decoding tests the anchor
 * flag and the name before it reads the other fields.
 */
#include "wire/engine_node_record.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/assert.h"

namespace {

// Writes in the host's byte order; memcpy lets the record start at any alignment.
void PutWord(std::span<std::byte> out, size_t offset, uint32_t value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

uint32_t GetWord(std::span<const std::byte> in, size_t offset) {
  uint32_t value;
  std::memcpy(&value, in.data() + offset, sizeof value);
  return value;
}

template <size_t N>
std::array<uint8_t, N> GetBytes(std::span<const std::byte> in, size_t offset) {
  std::array<uint8_t, N> bytes;
  std::memcpy(bytes.data(), in.data() + offset, N);
  return bytes;
}

}  // namespace

void EncodeEngineNodeRecord(const DNodeFacts& facts, std::span<std::byte> out) {
  TREVEL_ASSERT_F(out.size() == kEngineNodeRecordSize, "record of %zu bytes", out.size());
  // Must precede the field writes: it clears the gaps and supplies the name's terminator and
  // padding.
  std::fill(out.begin(), out.end(), std::byte{0});
  out[kRecordAnchorOffset] = std::byte{facts.IsAnchor() ? uint8_t{1} : uint8_t{0}};
  PutWord(out, kRecordClidOffset, facts.Clid().Value());
  const auto perma = facts.PermaClid().ToBytes();
  std::memcpy(out.data() + kRecordPermaClidOffset, perma.data(), perma.size());
  std::memcpy(out.data() + kRecordNetAddrOffset, facts.NetAddr().Form().data(), kAddrFormSize);
  const std::string_view name = facts.NodeName();
  // At most 15 bytes are copied, so the field's last byte stays zero; a 20-byte name loses its
  // last 5.
  std::memcpy(out.data() + kRecordNameOffset, name.data(), std::min(name.size(), kRecordNameSize - 1));
  PutWord(out, kRecordInstanceOffset, facts.DbInstance());
  PutWord(out, kRecordTypeOffset, facts.Type());
  // The field is a whole word but holds 16 bits: 0x10005 is written as 5.
  PutWord(out, kRecordVotesOffset, facts.Votes() & 0xFFFF);
}

bool DecodeEngineNodeRecord(std::span<const std::byte> record, DNodeFacts* facts) {
  if (record.size() != kEngineNodeRecordSize) return false;
  const uint8_t anchor = static_cast<uint8_t>(record[kRecordAnchorOffset]);
  const std::span<const std::byte> nameBytes = record.subspan(kRecordNameOffset, kRecordNameSize);
  const auto nul = std::find(nameBytes.begin(), nameBytes.end(), std::byte{0});
  if (anchor > 1 || nul == nameBytes.end()) return false;
  // Filled apart from `*facts`, which a refused record leaves unchanged.
  DNodeFacts out;
  out.SetAnchor(anchor == 1);
  out.SetClid(DClid::FromBytes(GetBytes<kClidBytes>(record, kRecordClidOffset)));
  out.SetPermaClid(DPermaClid::FromBytes(GetBytes<kPermaClidBytes>(record, kRecordPermaClidOffset)));
  out.SetNetAddr(DNetAddr(GetBytes<kAddrFormSize>(record, kRecordNetAddrOffset)));
  out.SetNodeName(std::string_view(reinterpret_cast<const char*>(nameBytes.data()),
                                   static_cast<size_t>(nul - nameBytes.begin())));
  out.SetDbInstance(GetWord(record, kRecordInstanceOffset));
  out.SetType(GetWord(record, kRecordTypeOffset));
  out.SetVotes(GetWord(record, kRecordVotesOffset) & 0xFFFF);
  *facts = out;
  return true;
}
