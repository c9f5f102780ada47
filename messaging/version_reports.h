// DVersionReports: the peers whose protocol version the receive thread has reported, so that a
// node speaking another minor version is reported once rather than for every datagram, and again
// only when its version changes. The list is bounded; sources beyond it go unreported.
// Owned by the Receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "node/netaddr.h"

class DVersionReports {
 public:
  static constexpr size_t kMaxEntries = 64;

  // True when `version` from `source` is to be reported now: a source not yet listed while the
  // list has room, or a listed one whose version changed. The pair is then remembered.
  bool ShouldReport(const DNetAddr& source, uint16_t version);

 private:
  struct Entry {
    DNetAddr source;
    uint16_t version;
  };

  std::vector<Entry> m_entries;
};
