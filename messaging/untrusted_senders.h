// DUntrustedSenders: the messages a thread drops because their sender cannot be trusted (no
// sender, or one that is not an anchor at the address the message came from), counted and
// reported once per series: the first drop after kQuietMs without one is reported with
// CMEV_UNTRUSTED, which carries how many went unreported before it. A flood of forged datagrams
// so costs the event log one record, however long it lasts.
// Thread-compatible: each owner that drops keeps its own, on its owner's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "node/clid.h"
#include "node/netaddr.h"

class DUntrustedSenders {
 public:
  static constexpr uint32_t kQuietMs = 60000;

  // One dropped message of `tag` that named `sender` and came from `source`.
  void Note(uint16_t tag, DClid sender, const DNetAddr& source);

 private:
  uint64_t m_unreported = 0;
  std::optional<uint32_t> m_lastDropTick;
};
