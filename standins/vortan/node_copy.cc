/*
 * Keeps the directory records in a map keyed by clid value, so List and Digest both walk them in
 * clid order. Add, Change and Remove leave the instance number alone; only Reset replaces records
 * and instance together.
 */
#include "standins/vortan/node_copy.h"

#include "service/status.h"

ClStatus NodeCopy::Add(const DNodeFacts& facts) {
  // emplace leaves an existing record as it was; replacing one is left to Change.
  return m_nodes.emplace(facts.Clid().Value(), facts).second ? CLSTATUS_SUCCESS : CLSTATUS_ALREADYMEMBER;
}

ClStatus NodeCopy::Change(const DNodeFacts& facts) {
  const auto found = m_nodes.find(facts.Clid().Value());
  if (found == m_nodes.end()) return CLSTATUS_NOTMEMBER;
  found->second = facts;
  return CLSTATUS_SUCCESS;
}

ClStatus NodeCopy::Remove(DClid clid) { return m_nodes.erase(clid.Value()) == 1 ? CLSTATUS_SUCCESS : CLSTATUS_NOTMEMBER; }

// The pointer leads into the map: it lasts until that record is removed or the copy is reset, and
// a Change shows through it.
const DNodeFacts* NodeCopy::Get(DClid clid) const {
  const auto found = m_nodes.find(clid.Value());
  return found == m_nodes.end() ? nullptr : &found->second;
}

std::vector<DClid> NodeCopy::List(DClid after, uint32_t capacity, bool anchorsOnly) const {
  std::vector<DClid> out;
  // `after` itself need not be in the copy: with clids 1, 3 and 5, both 3 and 4 continue at 5.
  // Passing the last clid received fetches the next page.
  auto it = after.IsNull() ? m_nodes.begin() : m_nodes.upper_bound(after.Value());
  for (; it != m_nodes.end() && out.size() < capacity; ++it) {
    if (!anchorsOnly || it->second.IsAnchor()) out.push_back(it->second.Clid());
  }
  return out;
}

void NodeCopy::Reset(const std::vector<DNodeFacts>& nodes, uint32_t instance) {
  m_nodes.clear();
  for (const DNodeFacts& facts : nodes) m_nodes.emplace(facts.Clid().Value(), facts);
  m_instance = instance;
}

DDirDigest NodeCopy::Digest() const {
  std::vector<DNodeFacts> entries;
  entries.reserve(m_nodes.size());
  for (const auto& [value, facts] : m_nodes) entries.push_back(facts);
  return DirectoryDigest(entries);
}
