// Waitable objects and the wait for any of several of them: events (manual- or auto-reset, on an
// eventfd) and everything else that offers a descriptor that polls readable while it is signalled
// (thread handles, platform/sync_thread.h). A time-out is in milliseconds; kInfinite waits forever.
// Safe for concurrent use: any number of threads may set, reset and wait on the same objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/unique_fd.h"

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// How many objects one wait may watch.
inline constexpr size_t kMaxWaitObjects = 64;

enum class WaitStatus { kSignalled, kTimeout, kFailed };

struct WaitResult {
  WaitStatus status;
  size_t index;  // the object that ended the wait, when kSignalled
};

// Something a thread can wait for.
class Waitable {
 public:
  virtual ~Waitable() = default;

  // A descriptor that polls readable while the object is signalled.
  virtual int PollFd() const = 0;

  // Called once PollFd() polled readable. True when the caller now holds the signal: several
  // waiters may wake for one signal that only one of them may take (an auto-reset event).
  virtual bool TryTake() = 0;
};

// Waits until one of `objects` is signalled and returns the lowest such index, consuming only
// that object's signal; kTimeout when `timeoutMs` passes first; kFailed for an object without a
// descriptor or a failed poll (recorded through platform/syscall.h).
// REQUIRES: objects.size() <= kMaxWaitObjects.
WaitResult WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs);

// WaitAny for a single object.
WaitStatus Wait(Waitable& object, uint32_t timeoutMs);

enum class ResetMode {
  kManual,  // stays signalled until Reset; releases every waiter
  kAuto,    // releases exactly one waiter per Set and is reset by that wait
};

class Event final : public Waitable {
 public:
  // A new event, not signalled. Empty when no descriptor can be had (EMFILE, ENFILE, ENOMEM);
  // the cause is the calling thread's LastSysFailure().
  static std::optional<Event> Create(ResetMode mode);

  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;

  // Signals the event; setting a signalled event changes nothing. What the setter did before
  // Set happens before what a waiter does after its wait returns for it.
  bool Set();
  // Clears the signal.
  bool Reset();
  WaitStatus Wait(uint32_t timeoutMs) { return platform::Wait(*this, timeoutMs); }

  int PollFd() const override { return m_fd.Get(); }
  bool TryTake() override;

 private:
  Event(UniqueFd fd, ResetMode mode) : m_fd(std::move(fd)), m_mode(mode) {}

  UniqueFd m_fd;
  ResetMode m_mode;
  // Bumped by every Set before it writes the descriptor and read by every wait that takes the
  // signal: the kernel orders the two, this makes the order one the language knows.
  std::atomic<uint64_t> m_sets{0};
};

}  // namespace platform
