#include "node/clidgen.h"

#include <utility>

DClidGenSubs g_clidGenSubs;

class DClidGenSubs::Guard {
 public:
  explicit Guard(platform::RecursiveMutex& mutex) : m_mutex(mutex) {
    if (m_mutex.Lock() == platform::LockResult::kFailed) throw XMutex();
  }
  // Releasing runs before the caller sees the result, so a failure there is still thrown.
  void Release() {
    m_held = false;
    if (!m_mutex.Unlock()) throw XMutex();
  }
  ~Guard() {
    if (m_held) static_cast<void>(m_mutex.Unlock());
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  platform::RecursiveMutex& m_mutex;
  bool m_held = true;
};

DClidGenSubs::DClidGenSubs(Clock clock, AdapterQuery adapters)
    : m_clock(std::move(clock)), m_adapters(std::move(adapters)) {}

bool DClidGenSubs::Generate(DPermaClid* out) {
  Guard guard(m_mutex);
  const uint64_t now = m_clock();
  if (!m_adapter) m_adapter = m_adapters();
  if (!m_adapter) {
    *out = DPermaClid::Null();
    guard.Release();
    return false;
  }
  *out = DPermaClid::Compose(NextStamp(now), *m_adapter);
  guard.Release();
  return true;
}

// The base time is taken again only once real time has passed it by as many periods of the
// high word as stamps were handed out since; until then the counter advances the stamp.
uint16_t DClidGenSubs::NextStamp(uint64_t now) {
  ++m_counter;
  const uint64_t threshold = m_baseTime + (static_cast<uint64_t>(m_counter) << 32);
  if (now > threshold) {
    m_baseTime = now;
    m_counter = 0;
  }
  return static_cast<uint16_t>((m_baseTime >> 32) + m_counter);
}
