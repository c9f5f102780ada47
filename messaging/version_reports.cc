/*
 * Searches a flat list by source address, at most one entry per source.
 */
#include "messaging/version_reports.h"

#include <algorithm>

bool DVersionReports::ShouldReport(const DNetAddr& source, uint16_t version) {
  const auto known = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return entry.source == source; });
  if (known != m_entries.end()) {
    if (known->version == version) return false;
    known->version = version;
    return true;
  }
  // Tested after the lookup, so a full list still reports version changes of listed sources.
  if (m_entries.size() >= kMaxEntries) return false;
  m_entries.push_back({source, version});
  return true;
}
