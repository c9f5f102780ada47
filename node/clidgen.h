// DClidGenSubs: the generator of permanent node identifiers. Each one is a 16-bit stamp taken
// from the system time and a running counter, joined to a network adapter address of this host;
// identifiers made within one period of the time's high word get consecutive stamps, so stamps
// do not repeat while the clock runs forward. Nothing is persisted.
// Safe for concurrent use: one lock serialises every generation, the adapter query included.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

#include "node/ids.h"
#include "platform/net.h"
#include "platform/sync_mutex.h"
#include "platform/systime.h"

class DClidGenSubs {
 public:
  struct XMutex : std::exception {
    const char* what() const noexcept override { return "DClidGenSubs::XMutex"; }
  };

  // The system time in 100 ns units since 1601.
  using Clock = std::function<uint64_t()>;
  // A usable adapter address of this host, or nothing.
  using AdapterQuery = std::function<std::optional<platform::HwAddr>()>;

  // Tests pass their own clock and adapters.
  explicit DClidGenSubs(Clock clock = platform::SystemTimeNow,
                        AdapterQuery adapters = platform::QueryAdapterAddress);
  DClidGenSubs(const DClidGenSubs&) = delete;
  DClidGenSubs& operator=(const DClidGenSubs&) = delete;

  // A new permanent identifier; false with the null identifier when no adapter address can be
  // had (the caller reports CLSTATUS_PERMACLID_GEN_FAIL). The adapter is queried until a query
  // succeeds, then kept. Throws XMutex when the lock cannot be taken or released.
  bool Generate(DPermaClid* out);

 private:
  class Guard;

  uint16_t NextStamp(uint64_t now);

  const Clock m_clock;
  const AdapterQuery m_adapters;
  platform::RecursiveMutex m_mutex;
  // Guarded by m_mutex:
  uint64_t m_baseTime = 0;
  uint16_t m_counter = 0;
  std::optional<platform::HwAddr> m_adapter;
};

// The process's generator, made when the program starts.
extern DClidGenSubs g_clidGenSubs;
