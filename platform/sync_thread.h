// ThreadHandle: a shared, waitable handle of one thread. It is signalled when the thread ends and
// then holds its exit code; it stays valid for as long as anybody holds a copy, so a waiter never
// sees it closed under its feet. Threads are never killed: a thread created suspended can be
// cancelled before it runs, a running one ends only by returning from its body.
// Safe for concurrent use: copies may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/sync.h"

namespace platform {

// Exit code of a thread that has not ended yet.
inline constexpr uint32_t kStillActive = 259;

// This thread's kernel id (gettid), as the 32-bit thread identifier of the system.
uint32_t CurrentThreadId();

enum class ThreadStart { kRunning, kSuspended };

struct ThreadOptions {
  std::string_view name;  // shown by debuggers; cut to 15 characters
  ThreadStart start = ThreadStart::kRunning;
  // Relative priority, -2 (lowest) .. 2 (highest); 0 leaves the default. Raising it needs
  // privilege and is left undone without.
  int priority = 0;
};

class ThreadHandle final : public Waitable {
 public:
  // A null handle.
  ThreadHandle() = default;

  // Runs `body` on a new thread; its result becomes the exit code. A null handle when the thread
  // or its end event cannot be made; the cause is the calling thread's LastSysFailure().
  static ThreadHandle Create(const ThreadOptions& options, std::function<uint32_t()> body);

  explicit operator bool() const { return m_state != nullptr; }
  // Copies of one handle compare equal.
  bool operator==(const ThreadHandle& other) const { return m_state == other.m_state; }

  // REQUIRES for the rest: a non-null handle.
  uint32_t ThreadId() const;
  // kStillActive until the thread has ended.
  uint32_t ExitCode() const;
  // Lets a suspended thread run; returns the previous suspend count (1 or 0).
  [[nodiscard]] uint32_t Resume();
  // Ends a thread that is still suspended without running its body, with exit code
  // ERROR_CANCELLED (1223); true when it did. A thread that already runs is left alone.
  bool CancelSuspended();
  WaitStatus Wait(uint32_t timeoutMs) { return platform::Wait(*this, timeoutMs); }

  int PollFd() const override;
  bool TryTake() override;

  struct State;  // shared by the handles and the thread itself; opaque

 private:
  explicit ThreadHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  std::shared_ptr<State> m_state;
};

}  // namespace platform
