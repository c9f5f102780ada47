// The 80-byte engine node record: how every request that carries a node (J0, JNodeDirAdd,
// JNodeDirChange, JNodeDirRemove, the JNodeDirGet answer) lays out a DNodeFacts. The bytes
// between the fields are not used and are written as zero.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "node/nodefacts.h"
#include "wire/vortan_wire.h"

inline constexpr size_t kRecordAnchorOffset = 0;
inline constexpr size_t kRecordClidOffset = 4;
inline constexpr size_t kRecordPermaClidOffset = 8;
inline constexpr size_t kRecordNetAddrOffset = 16;
inline constexpr size_t kRecordNameOffset = 34;
inline constexpr size_t kRecordNameSize = 16;
inline constexpr size_t kRecordInstanceOffset = 68;
inline constexpr size_t kRecordTypeOffset = 72;
inline constexpr size_t kRecordVotesOffset = 76;
static_assert(kRecordNetAddrOffset + kAddrFormSize == kRecordNameOffset);
static_assert(kRecordVotesOffset + 4 == kEngineNodeRecordSize);

// Writes the record into `out`.
// REQUIRES: out.size() == kEngineNodeRecordSize.
void EncodeEngineNodeRecord(const DNodeFacts& facts, std::span<std::byte> out);

// Reads a record. False for one that is not 80 bytes, whose anchor flag is neither 0 nor 1, or
// whose name is not NUL-terminated within its 16 bytes. A clid with bit 30 or 31 set reads as
// the null clid, as everywhere.
bool DecodeEngineNodeRecord(std::span<const std::byte> record, DNodeFacts* facts);
