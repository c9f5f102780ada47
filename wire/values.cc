/*
 * Turns identifiers, addresses and node facts into element values and back. Writing takes two
 * steps: the caller gets the size from the matching size function or constant, then hands the
 * writer a span of exactly that many bytes. Reading checks the lengths first and reports a
 * malformed value by returning false. The address layout is shared, so a standalone address and
 * the one inside node facts go through the same two helpers.
 */
#include "wire/values.h"

#include <algorithm>
#include <string>

#include "platform/assert.h"
#include "wire/tags.h"
#include "wire/tlv.h"
#include "platform/utf16.h"

namespace messaging {
namespace {

// Holds writers to the exact size, since a longer span would leave bytes unwritten at its end and
// a shorter one would be overrun by the plain copies.
void CheckSize(std::span<uint8_t> out, size_t expected) {
  TREVEL_ASSERT_F(out.size() == expected, "value of %zu bytes, %zu expected", out.size(),
                  expected);
}

// Does no check of its own: callers must already know that N bytes lie at `at`.
template <size_t N>
std::span<const uint8_t, N> Fixed(std::span<const uint8_t> value, size_t at) {
  return value.subspan(at).first<N>();
}

// The address data length carried by `address`, or nothing past the element's limit.
std::optional<size_t> CarriedAddressLength(const DNetAddr& address) {
  // Shared by sizing of addresses and of facts, so both refuse the same addresses.
  if (address.Length() > kMaxAddressLength) return std::nullopt;
  return address.Length();
}

// Writes family, length and data at `at` of `out`; returns the offset after the data.
size_t PutAddress(const DNetAddr& address, std::span<uint8_t> out, size_t at) {
  StoreU16(out, at + kAddressFamilyAt, address.Family());
  StoreU16(out, at + kAddressLengthAt, address.Length());
  const std::span<const uint8_t> data = address.Data();
  // The copy has no range check, unlike the Store functions; it relies on the size the caller
  // checked. Sizes are computed from Length() but the copy runs over Data(), so the two must
  // agree.
  std::copy(data.begin(), data.end(), out.begin() + (at + kAddressDataAt));
  return at + kAddressDataAt + data.size();
}

// Family and length at `at`, data after them; the data must lie within `value`.
std::optional<DNetAddr> TakeAddress(std::span<const uint8_t> value, size_t at) {
  const size_t dataAt = at + kAddressDataAt;
  // Also keeps the subtraction two lines below from wrapping.
  if (value.size() < dataAt) return std::nullopt;
  const uint16_t length = LoadU16(value, at + kAddressLengthAt);
  // Bytes after the address data are accepted here because in node facts the name follows;
  // ReadAddress adds the check that nothing is left over.
  if (length > kMaxAddressLength || length > value.size() - dataAt) return std::nullopt;
  return DNetAddr::FromFamilyAndData(LoadU16(value, at + kAddressFamilyAt),
                                     value.subspan(dataAt, length));
}

// The fixed fields before the address, read into `facts`.
void TakeFixedFacts(std::span<const uint8_t> value, DNodeFacts* facts) {
  facts->SetClid(DClid::FromBytes(Fixed<kClidBytes>(value, kFactsClidAt)));
  facts->SetPermaClid(DPermaClid::FromBytes(Fixed<kPermaClidBytes>(value, kFactsPermaClidAt)));
  // Any nonzero byte reads as an anchor, though WriteFacts writes only 0 or 1.
  facts->SetAnchor(value[kFactsAnchorAt] != 0);
  facts->SetDbInstance(LoadU32(value, kFactsInstanceAt));
  facts->SetType(LoadU16(value, kFactsTypeAt));
  facts->SetVotes(LoadU16(value, kFactsVotesAt));
}

// The name's length field at `at` and the name after it, ending exactly at the end of `value`.
bool TakeName(std::span<const uint8_t> value, size_t at, DNodeFacts* facts) {
  if (value.size() < at + kFactsNameLengthSize) return false;
  const size_t length = LoadU16(value, at);
  const size_t nameAt = at + kFactsNameLengthSize;
  // The length counts bytes, not characters, and must use up the value: a name of two units
  // carries 4, and trailing bytes make the facts malformed.
  if (length != value.size() - nameAt) return false;
  std::string name;
  if (!platform::ReadUtf16Le(value.subspan(nameAt, length), MAX_NODENAME_LENGTH, &name)) return false;
  facts->SetNodeName(name);
  return true;
}

}  // namespace

std::optional<size_t> SpaceNeededString(std::string_view text) {
  const std::optional<size_t> units = platform::Utf16Units(text);
  if (!units) return std::nullopt;
  // Each UTF-16 unit takes 2 bytes, so "node1" needs 4 + 2 * 5 = 14. A character outside the basic
  // plane is two units and takes 4 bytes.
  return kHeaderSize + 2 * *units;
}

size_t SpaceNeededClids(size_t count) { return kHeaderSize + kClidBytes * count; }

void WriteClid(DClid clid, std::span<uint8_t> out) {
  CheckSize(out, kClidValueSize);
  StoreU32(out, 0, clid.Value());
}

bool ReadClid(std::span<const uint8_t> value, DClid* out) {
  if (value.size() != kClidValueSize) return false;
  *out = DClid::FromBytes(value.first<kClidBytes>());
  return true;
}

size_t ClidsValueSize(const DClidList& list) { return kClidBytes * list.Size(); }

void WriteClids(const DClidList& list, std::span<uint8_t> out) {
  CheckSize(out, ClidsValueSize(list));
  size_t at = 0;
  for (DClid clid : list) {
    StoreU32(out, at, clid.Value());
    at += kClidBytes;
  }
}

bool ReadClids(std::span<const uint8_t> value, DClidList* out) {
  // Checked before the loop, so a bad length appends nothing and each step has its full 4 bytes.
  if (value.size() % kClidBytes != 0) return false;
  for (size_t at = 0; at < value.size(); at += kClidBytes) {
    // Adds to what the list already holds; pass an empty list to get just this value.
    out->Append(DClid::FromBytes(Fixed<kClidBytes>(value, at)));
  }
  return true;
}

void WriteCloudId(DCloudId id, std::span<uint8_t> out) {
  CheckSize(out, kCloudIdValueSize);
  StoreU64(out, 0, id.Value());
}

bool ReadCloudId(std::span<const uint8_t> value, DCloudId* out) {
  if (value.size() != kCloudIdValueSize) return false;
  *out = DCloudId::FromBytes(value.first<kCloudIdBytes>());
  return true;
}

std::optional<size_t> AddressValueSize(const DNetAddr& address) {
  const std::optional<size_t> length = CarriedAddressLength(address);
  if (!length) return std::nullopt;
  return kAddressDataAt + *length;
}

void WriteAddress(const DNetAddr& address, std::span<uint8_t> out) {
  const std::optional<size_t> size = AddressValueSize(address);
  TREVEL_ASSERT_F(size.has_value(), "address length %u", address.Length());
  CheckSize(out, *size);
  PutAddress(address, out, 0);
}

bool ReadAddress(std::span<const uint8_t> value, DNetAddr* out) {
  const std::optional<DNetAddr> address = TakeAddress(value, 0);
  // With 4 data bytes the value must be exactly 8 bytes long.
  if (!address || address->Length() + kAddressDataAt != value.size()) return false;
  *out = *address;
  return true;
}

std::optional<size_t> FactsValueSize(const DNodeFacts& facts, ClStatus* why) {
  // The address is examined first, so facts with both a long address and ill-formed text report
  // kMsgBadValue.
  const std::optional<size_t> addressLength = CarriedAddressLength(facts.NetAddr());
  if (!addressLength) {
    *why = kMsgBadValue;
    return std::nullopt;
  }
  const std::optional<size_t> nameUnits = platform::Utf16Units(facts.NodeName());
  if (!nameUnits) {
    *why = kMsgBadText;
    return std::nullopt;
  }
  // A 4-byte address and a two-unit name give 27 + 4 + 2 * 2 = 35.
  return kFactsFixedSize + *addressLength + 2 * *nameUnits;
}

void WriteFacts(const DNodeFacts& facts, std::span<uint8_t> out) {
  ClStatus why = kMsgOk;
  // Computed again rather than taken on faith, because the stores below depend on the span
  // matching these very facts.
  const std::optional<size_t> size = FactsValueSize(facts, &why);
  TREVEL_ASSERT_F(size.has_value(), "facts without an encoding, status %u", why.Code());
  CheckSize(out, *size);
  StoreU32(out, kFactsClidAt, facts.Clid().Value());
  StoreU64(out, kFactsPermaClidAt, facts.PermaClid().Value());
  out[kFactsAnchorAt] = facts.IsAnchor() ? 1 : 0;
  StoreU32(out, kFactsInstanceAt, facts.DbInstance());
  StoreU16(out, kFactsTypeAt, static_cast<uint16_t>(facts.Type()));
  StoreU16(out, kFactsVotesAt, static_cast<uint16_t>(facts.Votes()));
  // The name's position depends on the address length: with 4 address bytes its length field lies
  // at 21 + 4 + 4 = 29 and the name at 31.
  const size_t nameLengthAt = PutAddress(facts.NetAddr(), out, kFactsFamilyAt);
  const size_t nameAt = nameLengthAt + kFactsNameLengthSize;
  // Whatever remains of the span is the name, which is right only because the size was exact: 35 -
  // 31 = 4 bytes.
  StoreU16(out, nameLengthAt, static_cast<uint16_t>(out.size() - nameAt));
  platform::WriteUtf16Le(facts.NodeName(), out.subspan(nameAt));
}

bool ReadFacts(std::span<const uint8_t> value, DNodeFacts* out) {
  // Covers the 21 bytes that TakeFixedFacts reads unchecked; the address and the name check their
  // own bounds.
  if (value.size() < kFactsFamilyAt) return false;
  // Fields gather in a local because the address or the name can still prove malformed after the
  // fixed fields are set.
  DNodeFacts facts;
  TakeFixedFacts(value, &facts);
  const std::optional<DNetAddr> address = TakeAddress(value, kFactsFamilyAt);
  if (!address) return false;
  facts.SetNetAddr(*address);
  if (!TakeName(value, kFactsAddressDataAt + address->Length(), &facts)) return false;
  *out = facts;
  return true;
}

}  // namespace messaging
