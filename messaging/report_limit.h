// DReportLimit: at most kReportsPerInterval reports a minute per source address for one kind of
// report about received datagrams, so that a sender cannot grow the event log without bound
// whatever it varies from one datagram to the next (tags, versions, ports). The reports held back
// in a source's minute are counted, and the count goes with that source's first report of a later
// minute. The table of sources is bounded: a new source takes the place of one whose minute has
// passed, and while none has, it goes unreported (and uncounted).
// Owned by the Receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "node/netaddr.h"

class DReportLimit {
 public:
  static constexpr size_t kMaxSources = 64;
  static constexpr uint32_t kIntervalMs = 60 * 1000;
  static constexpr uint32_t kReportsPerInterval = 8;

  // True when a report about `source` may be made at tick count `nowMs`; *heldBack then receives
  // the number of its reports held back before this one (0 but for a minute's first report).
  // False counts this report as held back.
  bool Admit(const DNetAddr& source, uint32_t nowMs, uint32_t* heldBack);

 private:
  struct Entry {
    DNetAddr source;
    uint32_t startMs;   // the start of the source's current minute
    uint32_t reports;   // made in that minute
    uint32_t heldBack;  // since the last report
  };

  bool Expired(const Entry& entry, uint32_t nowMs) const {
    return nowMs - entry.startMs >= kIntervalMs;
  }
  bool TakePlace(const DNetAddr& source, uint32_t nowMs);

  std::vector<Entry> m_entries;
};
