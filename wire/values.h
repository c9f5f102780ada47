// The wire encodings of the values that elements carry: identifiers, identifier lists, cloud
// identifiers, addresses (family before length, only the meaningful data bytes) and node facts.
// Readers check every length against the bytes of the value before reading and return false for
// a value that is not exactly one well-formed encoding; writers fill a value sized beforehand.
// Thread-compatible: callers synchronise (pure functions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

namespace messaging {

inline constexpr size_t kClidValueSize = kClidBytes;
inline constexpr size_t kCloudIdValueSize = kCloudIdBytes;

// Address value, and the address inside node facts: family, length, then `length` data bytes.
inline constexpr size_t kAddressFamilyAt = 0;
inline constexpr size_t kAddressLengthAt = 2;
inline constexpr size_t kAddressDataAt = 4;

// Node facts value: fixed fields, the address data, then the name's byte count and its UTF-16.
inline constexpr size_t kFactsClidAt = 0;
inline constexpr size_t kFactsPermaClidAt = 4;
inline constexpr size_t kFactsAnchorAt = 12;
inline constexpr size_t kFactsInstanceAt = 13;
inline constexpr size_t kFactsTypeAt = 17;
inline constexpr size_t kFactsVotesAt = 19;
inline constexpr size_t kFactsFamilyAt = 21;
inline constexpr size_t kFactsAddressLengthAt = 23;
inline constexpr size_t kFactsAddressDataAt = 25;
// The name's length field and the name follow the address data.
inline constexpr size_t kFactsNameLengthSize = 2;
inline constexpr size_t kFactsFixedSize = kFactsAddressDataAt + kFactsNameLengthSize;
static_assert(kFactsPermaClidAt == kFactsClidAt + kClidBytes);
static_assert(kFactsAnchorAt == kFactsPermaClidAt + kPermaClidBytes);
static_assert(kFactsFixedSize == 27);
static_assert(kFactsAddressLengthAt == kFactsFamilyAt + kAddressLengthAt);
static_assert(kFactsAddressDataAt == kFactsFamilyAt + kAddressDataAt);

// Bytes an element takes, header included. Exact for strings of well-formed UTF-8; nothing for
// ill-formed text.
std::optional<size_t> SpaceNeededString(std::string_view text);
size_t SpaceNeededClids(size_t count);

void WriteClid(DClid clid, std::span<uint8_t> out);
// Exactly 4 bytes, decoded under the identifier's validity rule.
bool ReadClid(std::span<const uint8_t> value, DClid* out);

size_t ClidsValueSize(const DClidList& list);
void WriteClids(const DClidList& list, std::span<uint8_t> out);
// A multiple of 4 bytes (none is an empty list); every identifier is appended to *out.
bool ReadClids(std::span<const uint8_t> value, DClidList* out);

void WriteCloudId(DCloudId id, std::span<uint8_t> out);
bool ReadCloudId(std::span<const uint8_t> value, DCloudId* out);

// Nothing for an address whose length exceeds 14 data bytes.
std::optional<size_t> AddressValueSize(const DNetAddr& address);
void WriteAddress(const DNetAddr& address, std::span<uint8_t> out);
// At least 4 bytes, a length of at most 14, and exactly that many data bytes after it.
bool ReadAddress(std::span<const uint8_t> value, DNetAddr* out);

// Nothing, with *why set to kMsgBadValue (address longer than 14 bytes) or kMsgBadText (name not
// well-formed UTF-8), for facts that have no encoding.
std::optional<size_t> FactsValueSize(const DNodeFacts& facts, ClStatus* why);
void WriteFacts(const DNodeFacts& facts, std::span<uint8_t> out);
// The fields in order, the address within its limit, the name within the value and the value
// ending exactly after the name; the name is kept to 15 bytes. *out is replaced only on success.
bool ReadFacts(std::span<const uint8_t> value, DNodeFacts* out);

}  // namespace messaging
