// DNodeFacts: what the cloud knows about one node (anchor flag, identifiers, address, computer
// name, node type, votes) and the validity rule of a directory entry; the node types and the
// vote encoding.
// Thread-compatible: callers synchronise (a plain value).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"

// Node types, from the operating system of the node.
enum : uint32_t {
  NODE_TYPE_UNKNOWN = 0,
  NODE_TYPE_WIN95 = 4,
  NODE_TYPE_NT_WORKSTATION = 8,
  NODE_TYPE_NT_SERVER = 12,
};

// Votes: bits 0-14 the count (below 256), bit 15 set by the coordinator on every anchor it adds
// or changes. Counts and comparisons use the low 15 bits only.
inline constexpr uint32_t VOTES_ANCHOR_MARK = 0x8000;
inline constexpr uint32_t kVoteCountMask = 0x7FFF;
inline constexpr uint32_t kMaxVoteCount = 255;

// A requested vote count as it is stored: above 255 becomes 255.
constexpr uint32_t ClampVoteCount(uint32_t requested) {
  return requested > kMaxVoteCount ? kMaxVoteCount : requested;
}

// A computer name: at most 15 bytes, kept NUL-terminated.
inline constexpr size_t MAX_NODENAME_LENGTH = 15;

class DNodeFacts {
 public:
  // Not an anchor, null identifiers, no address, empty name, instance, type and votes 0.
  DNodeFacts() = default;

  bool IsAnchor() const { return m_anchor; }
  // An anchor whose recorded address has the IP address of `source` (a datagram's source; the
  // port is the sending socket's own and says nothing).
  bool IsAnchorAt(const DNetAddr& source) const {
    return m_anchor && m_netAddr.Ip() == source.Ip();
  }
  DClid Clid() const { return m_clid; }
  DPermaClid PermaClid() const { return m_permaClid; }
  const DNetAddr& NetAddr() const { return m_netAddr; }
  // The computer name, at most MAX_NODENAME_LENGTH bytes.
  std::string_view NodeName() const { return m_nodeName.data(); }
  const char* NodeNameCStr() const { return m_nodeName.data(); }
  // The directory instance the facts belong to; 0 for none.
  uint32_t DbInstance() const { return m_dbInstance; }
  uint32_t Type() const { return m_type; }
  // As stored, with VOTES_ANCHOR_MARK.
  uint32_t Votes() const { return m_votes; }
  // The vote count: the low 15 bits.
  uint32_t VoteCount() const { return m_votes & kVoteCountMask; }

  void SetAnchor(bool anchor) { m_anchor = anchor; }
  void SetClid(DClid clid) { m_clid = clid; }
  void SetPermaClid(DPermaClid permaClid) { m_permaClid = permaClid; }
  void SetNetAddr(const DNetAddr& netAddr) { m_netAddr = netAddr; }
  // Keeps the first MAX_NODENAME_LENGTH bytes, as a computer name is cut.
  void SetNodeName(std::string_view name);
  void SetDbInstance(uint32_t instance) { m_dbInstance = instance; }
  void SetType(uint32_t type) { m_type = type; }
  void SetVotes(uint32_t votes) { m_votes = votes; }

  // A usable directory entry: both identifiers set, a valid node address, a known node type,
  // a vote count below 256 and no bits above VOTES_ANCHOR_MARK. (The anchor flag is a bool here;
  // the readers of stored flags reject bytes other than 0 and 1 themselves.)
  bool IsValidEntry() const;

 private:
  bool m_anchor = false;
  DClid m_clid;
  DPermaClid m_permaClid;
  DNetAddr m_netAddr;
  std::array<char, MAX_NODENAME_LENGTH + 1> m_nodeName{};
  uint32_t m_dbInstance = 0;
  uint32_t m_type = NODE_TYPE_UNKNOWN;
  uint32_t m_votes = 0;
};

// One of the four node types.
bool IsKnownNodeType(uint32_t type);
