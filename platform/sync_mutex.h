// RecursiveMutex: an unnamed lock that the holding thread may take again, that knows its owner
// and depth, and that tells the next taker when a thread ended while holding it (abandoned).
// Safe for concurrent use.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace platform {

enum class LockResult {
  kAcquired,
  kAbandoned,  // acquired, but the previous owner ended without releasing it
  kFailed,     // not acquired; the cause is the calling thread's LastSysFailure()
};

class RecursiveMutex {
 public:
  RecursiveMutex();
  // Releases the lock first when the caller still holds it: an object may be deleted by the
  // thread that holds its lock.
  ~RecursiveMutex();
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  // Waits without limit.
  [[nodiscard]] LockResult Lock();
  // False (EPERM) when the caller does not hold the lock.
  [[nodiscard]] bool Unlock();

  // The holder's thread id (CurrentThreadId), 0 when free.
  uint32_t Owner() const { return m_owner.load(std::memory_order_relaxed); }
  // How often the holder has taken it; meaningful to the holder.
  uint32_t Depth() const { return m_depth.load(std::memory_order_relaxed); }

 private:
  pthread_mutex_t m_mutex;
  std::atomic<uint32_t> m_owner{0};
  std::atomic<uint32_t> m_depth{0};
};

}  // namespace platform
