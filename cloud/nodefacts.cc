/*
 * Cuts a node name to its fixed array and judges whether a record's identifiers, address, type and
 * votes are acceptable together.
 */
#include "cloud/nodefacts.h"

#include <algorithm>

void DNodeFacts::SetNodeName(std::string_view name) {
  m_nodeName = {};
  // Without a NUL, find gives npos, the largest value, so the other two limits decide.
  const size_t length = std::min(name.find('\0'), std::min(name.size(), MAX_NODENAME_LENGTH));
  std::copy_n(name.begin(), length, m_nodeName.begin());
}

bool DNodeFacts::IsValidEntry() const {
  // A stray bit outside the count mask and anchor mark fails the entry, even with a count in
  // range.
  const bool votesOk =
      VoteCount() <= kMaxVoteCount && (m_votes & ~(kVoteCountMask | VOTES_ANCHOR_MARK)) == 0;
  return !m_clid.IsNull() && !m_permaClid.IsNull() && m_netAddr.IsValidNodeAddr() &&
         IsKnownNodeType(m_type) && votesOk;
}

bool IsKnownNodeType(uint32_t type) {
  return type == NODE_TYPE_UNKNOWN || type == NODE_TYPE_WIN95 ||
         type == NODE_TYPE_NT_WORKSTATION || type == NODE_TYPE_NT_SERVER;
}
