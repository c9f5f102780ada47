// DDuplicateMemory: the final statuses of the directory changes this anchor coordinated in the
// last 30 seconds, so that a requester repeating a request it got no answer to (same sequence,
// command, address and node name) gets the recorded status instead of a second change.
// Owned by the Request thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "node/netaddr.h"
#include "service/status_type.h"

class DDuplicateMemory {
 public:
  // How long an outcome is remembered: longer than a requester keeps repeating a request.
  static constexpr uint32_t kMemoryMs = 30'000;

  using TickSource = std::function<uint32_t()>;

  // What identifies one request of one requester.
  struct Request {
    uint32_t sequence = 0;
    uint32_t command = 0;
    DNetAddr requester;  // compared in all 18 bytes: another port is another requester
    std::string_view nodeName;  // compared without regard to case
  };

  // `ticks` gives the tick count (tests pass their own clock).
  explicit DDuplicateMemory(TickSource ticks);

  // The status recorded for `request`, if it is remembered.
  std::optional<ClStatus> Find(const Request& request);
  // Remembers the final status of `request`.
  void Record(const Request& request, ClStatus status);
  // Entries still remembered, after the old ones are dropped.
  size_t Size();

 private:
  struct Entry {
    uint32_t tick;
    ClStatus status;
    uint32_t sequence;
    uint32_t command;
    DNetAddr requester;
    std::string nodeName;
  };

  // Drops the entries older than kMemoryMs from the head (the oldest first).
  void Expire();
  static bool Matches(const Entry& entry, const Request& request);

  const TickSource m_ticks;
  std::deque<Entry> m_list;  // oldest first
};
