#include "messaging/report_limit.h"

#include <algorithm>

bool DReportLimit::Admit(const DNetAddr& source, uint32_t nowMs, uint32_t* heldBack) {
  const auto known = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return entry.source == source; });
  *heldBack = 0;
  if (known == m_entries.end()) return TakePlace(source, nowMs);
  if (Expired(*known, nowMs)) {
    *heldBack = known->heldBack;
    *known = Entry{source, nowMs, 1, 0};
    return true;
  }
  if (known->reports >= kReportsPerInterval) {
    ++known->heldBack;
    return false;
  }
  ++known->reports;
  return true;
}

// A free place, or the place of a source whose minute has passed (its held-back count, never to
// be reported, goes with it).
bool DReportLimit::TakePlace(const DNetAddr& source, uint32_t nowMs) {
  const Entry fresh{source, nowMs, 1, 0};
  if (m_entries.size() < kMaxSources) {
    m_entries.push_back(fresh);
    return true;
  }
  const auto stale = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& entry) { return Expired(entry, nowMs); });
  if (stale == m_entries.end()) return false;
  *stale = fresh;
  return true;
}
