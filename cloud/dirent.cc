#include "cloud/dirent.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "common/regkey.h"
#include "platform/registry.h"
#include "service/status.h"

namespace {

constexpr uint32_t kVoteMarkAndCount = VOTES_ANCHOR_MARK | kVoteCountMask;

std::string EntryPath(std::string_view name) {
  return std::string(kNodeDirectoryKey) + "\\" + std::string(name);
}

// A REG_BINARY of exactly `size` bytes, copied into `out`.
bool ReadExactBinary(CLRegKey& key, const char* name, void* out, size_t size) {
  const CLRegValue value = key.ReadValue(name);
  if (value.type != platform::kRegBinary || value.size != size) return false;
  std::memcpy(out, value.data, size);
  return true;
}

std::optional<uint32_t> ReadDwordValue(CLRegKey& key, const char* name) {
  const CLRegValue value = key.ReadValue(name);
  if (value.type != platform::kRegDword || value.size != sizeof(uint32_t)) return std::nullopt;
  uint32_t word;
  std::memcpy(&word, value.data, sizeof word);
  return word;
}

// Each reader sets its field (the fallback when the value is bad) and says whether it was valid.
bool ReadNetAddr(CLRegKey& key, DNodeFacts* out) {
  AddrForm form{};
  const bool present = ReadExactBinary(key, kEntryNetAddr, form.data(), form.size());
  const DNetAddr address(form);
  const bool valid = present && address.IsValidNodeAddr();
  out->SetNetAddr(valid ? address : DNetAddr());
  return valid;
}

// A value from 0x40000000 up reads as the null identifier (DClid::FromBytes).
bool ReadClid(CLRegKey& key, DNodeFacts* out) {
  std::array<uint8_t, kClidBytes> bytes;
  const DClid clid = ReadExactBinary(key, kEntryClid, bytes.data(), bytes.size())
                         ? DClid::FromBytes(bytes)
                         : DClid::Null();
  out->SetClid(clid);
  return !clid.IsNull();
}

bool ReadPermaClid(CLRegKey& key, DNodeFacts* out) {
  std::array<uint8_t, kPermaClidBytes> bytes;
  const DPermaClid perma = ReadExactBinary(key, kEntryPermaClid, bytes.data(), bytes.size())
                               ? DPermaClid::FromBytes(bytes)
                               : DPermaClid::Null();
  out->SetPermaClid(perma);
  return !perma.IsNull();
}

bool ReadAnchor(CLRegKey& key, DNodeFacts* out) {
  const std::optional<uint32_t> anchor = ReadDwordValue(key, kEntryAnchor);
  out->SetAnchor(anchor.value_or(0) != 0);
  return anchor.has_value();
}

// A type outside the known set is kept, so that what is wrong stays visible.
bool ReadType(CLRegKey& key, DNodeFacts* out) {
  const std::optional<uint32_t> type = ReadDwordValue(key, kEntryType);
  out->SetType(type.value_or(NODE_TYPE_UNKNOWN));
  return type.has_value() && IsKnownNodeType(*type);
}

// Bits 0-14 the count, bit 15 the anchor mark. A count past 255 reads as 255, the mark kept; a
// missing value as one vote.
bool ReadVotes(CLRegKey& key, DNodeFacts* out) {
  const std::optional<uint32_t> votes = ReadDwordValue(key, kEntryVotes);
  if (!votes) {
    out->SetVotes(1);
    return false;
  }
  const uint32_t count = *votes & kVoteCountMask;
  out->SetVotes((*votes & VOTES_ANCHOR_MARK) | std::min(count, kMaxVoteCount));
  return count <= kMaxVoteCount && (*votes & ~kVoteMarkAndCount) == 0;
}

// Every value is read even after a bad one, so the record shows all of them.
ClStatus ReadValues(CLRegKey& key, DNodeFacts* out) {
  bool valid = ReadNetAddr(key, out);
  valid = ReadClid(key, out) && valid;
  valid = ReadPermaClid(key, out) && valid;
  valid = ReadAnchor(key, out) && valid;
  valid = ReadType(key, out) && valid;
  if (out->IsAnchor()) {
    valid = ReadVotes(key, out) && valid;
  } else {
    out->SetVotes(0);
  }
  return valid ? CLSTATUS_SUCCESS : CLSTATUS_ILLEGALDIRENT;
}

ClStatus OpenFailure(const CLRegKey& key) {
  return key.Status() == RKS_NOT_FOUND ? CLSTATUS_UNKNOWN_NODE : CLSTATUS_UNKNOWN;
}

// What every reader of the directory takes as an entry: an entry that reads back invalid would
// end every enumeration at itself.
bool IsWritable(const DNodeFacts& facts) {
  const bool votesOk = !facts.IsAnchor() || (facts.VoteCount() <= kMaxVoteCount &&
                                             (facts.Votes() & ~kVoteMarkAndCount) == 0);
  return !facts.Clid().IsNull() && !facts.PermaClid().IsNull() &&
         facts.NetAddr().IsValidNodeAddr() && IsKnownNodeType(facts.Type()) && votesOk;
}

bool WriteValues(CLRegKey& key, const DNodeFacts& facts) {
  const auto clid = facts.Clid().ToBytes();
  const auto perma = facts.PermaClid().ToBytes();
  const AddrForm& address = facts.NetAddr().Form();
  const bool written = key.WriteBinary(kEntryClid, clid.data(), clid.size()) &&
                       key.WriteBinary(kEntryPermaClid, perma.data(), perma.size()) &&
                       key.WriteBinary(kEntryNetAddr, address.data(), address.size()) &&
                       key.WriteDword(kEntryAnchor, facts.IsAnchor() ? 1 : 0) &&
                       key.WriteDword(kEntryType, facts.Type());
  if (!written) return false;
  return facts.IsAnchor() ? key.WriteDword(kEntryVotes, facts.Votes()) : key.DeleteValue(kEntryVotes);
}

ClStatus OpenAndWrite(const DNodeFacts& facts, bool createNew) {
  const uint32_t flags = RK_READ | RK_WRITE | RK_CREATE | (createNew ? 0u : static_cast<uint32_t>(RK_OPEN));
  CLRegKey key(EntryPath(facts.NodeName()).c_str(), RK_ROOT_ENGINE, flags);
  if (key.Status() == RKS_EXISTS) return CLSTATUS_ALREADYMEMBER;
  if (!key.Ok()) return CLSTATUS_REGWRITE;
  if (!IsWritable(facts)) return CLSTATUS_ILLEGALDIRENT;
  return WriteValues(key, facts) ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
}

}  // namespace

bool IsEntryName(std::string_view name) {
  return !name.empty() && name.size() <= MAX_NODENAME_LENGTH &&
         name.find_first_of(std::string_view("\\\0", 2)) == std::string_view::npos;
}

// The key and its values are read on one snapshot: one state of the entry, at a fraction of the
// cost of reading each value on its own.
ClStatus ReadEntry(std::string_view name, DNodeFacts* out) {
  *out = DNodeFacts();
  if (!IsEntryName(name)) return CLSTATUS_SYNTAX_ERROR;
  out->SetNodeName(name);
  ClStatus status = CLSTATUS_UNKNOWN;
  static_cast<void>(RunRegSnapshot([&] {
    CLRegKey key(EntryPath(name).c_str(), RK_ROOT_ENGINE, RK_READ | RK_OPEN);
    status = key.Ok() ? ReadValues(key, out) : OpenFailure(key);
  }));
  return status;
}

ClStatus ReadEntryUnder(const CLRegKey& directory, std::string_view name, DNodeFacts* out) {
  *out = DNodeFacts();
  if (!IsEntryName(name)) return CLSTATUS_SYNTAX_ERROR;
  out->SetNodeName(name);
  CLRegKey key(std::string(name).c_str(), directory, RK_READ | RK_OPEN);
  if (!key.Ok()) return OpenFailure(key);
  return ReadValues(key, out);
}

// The key and its values are one registry transaction: a program killed while it writes leaves
// the entry as it was, never a key without its values, which would end every walk at itself.
ClStatus WriteEntry(const DNodeFacts& facts, bool createNew) {
  if (!IsEntryName(facts.NodeName())) return CLSTATUS_SYNTAX_ERROR;
  ClStatus status = CLSTATUS_REGWRITE;
  const bool committed = RunRegTransaction([&] {
    status = OpenAndWrite(facts, createNew);
    return status.IsSuccess();
  });
  return (committed || !status.IsSuccess()) ? status : CLSTATUS_REGWRITE;
}

ClStatus DeleteEntry(std::string_view name) {
  if (!IsEntryName(name)) return CLSTATUS_SYNTAX_ERROR;
  CLRegKey directory(kNodeDirectoryKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (!directory.Ok()) return directory.Status() == RKS_NOT_FOUND ? CLSTATUS_NOTMEMBER : CLSTATUS_REGWRITE;
  const std::string key(name);
  {
    CLRegKey entry(key.c_str(), directory, RK_READ | RK_OPEN);
    if (!entry.Ok()) return entry.Status() == RKS_NOT_FOUND ? CLSTATUS_NOTMEMBER : CLSTATUS_REGWRITE;
  }
  return directory.DeleteSubKey(key.c_str()) ? CLSTATUS_SUCCESS : CLSTATUS_REGWRITE;
}
