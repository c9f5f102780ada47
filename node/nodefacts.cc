#include "node/nodefacts.h"

#include <algorithm>

// A name cut to the limit is cut between characters, never inside one: a half character could
// not travel on the wire.
void DNodeFacts::SetNodeName(std::string_view name) {
  m_nodeName = {};
  name = name.substr(0, name.find('\0'));
  size_t length = std::min(name.size(), MAX_NODENAME_LENGTH);
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (length > 0 && length < name.size() && continuation(name[length])) --length;
  std::copy_n(name.begin(), length, m_nodeName.begin());
}

bool DNodeFacts::IsValidEntry() const {
  const bool votesOk =
      VoteCount() <= kMaxVoteCount && (m_votes & ~(kVoteCountMask | VOTES_ANCHOR_MARK)) == 0;
  return !m_clid.IsNull() && !m_permaClid.IsNull() && m_netAddr.IsValidNodeAddr() &&
         IsKnownNodeType(m_type) && votesOk;
}

bool IsKnownNodeType(uint32_t type) {
  return type == NODE_TYPE_UNKNOWN || type == NODE_TYPE_WIN95 ||
         type == NODE_TYPE_NT_WORKSTATION || type == NODE_TYPE_NT_SERVER;
}
