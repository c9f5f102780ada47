#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/assert.h"
#include "platform/syscall.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait, measured on the monotonic clock so that a loser of a race goes back to
// waiting for the time left rather than the whole time-out again.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : m_infinite(timeoutMs == kInfinite),
        m_end(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // poll's time-out: -1 for ever, else the milliseconds left rounded up so that the wait never
  // wakes just short of the end and spins.
  int PollTimeout() const {
    if (m_infinite) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_end - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
  }

  bool Expired() const { return !m_infinite && Clock::now() >= m_end; }

 private:
  bool m_infinite;
  Clock::time_point m_end;
};

using PollSet = std::array<pollfd, kMaxWaitObjects>;

bool FillPollSet(std::span<Waitable* const> objects, PollSet& fds) {
  for (size_t i = 0; i < objects.size(); ++i) {
    fds[i] = pollfd{objects[i]->PollFd(), POLLIN, 0};
    if (fds[i].fd < 0) {
      errno = EBADF;
      NoteSysFailure(true, "poll");
      return false;
    }
  }
  return true;
}

// After poll: the lowest ready index whose signal this waiter takes, if any.
std::optional<WaitResult> TakeFirstSignalled(std::span<Waitable* const> objects,
                                             const PollSet& fds) {
  for (size_t i = 0; i < objects.size(); ++i) {
    if (fds[i].revents & POLLNVAL) {
      errno = EBADF;
      NoteSysFailure(true, "poll");
      return WaitResult{WaitStatus::kFailed, i};
    }
    if ((fds[i].revents & POLLIN) && objects[i]->TryTake()) {
      return WaitResult{WaitStatus::kSignalled, i};
    }
  }
  return std::nullopt;
}

}  // namespace

WaitResult WaitAny(std::span<Waitable* const> objects, uint32_t timeoutMs) {
  TREVEL_ASSERT_F(objects.size() <= kMaxWaitObjects, "count=%zu", objects.size());
  PollSet fds;
  if (!FillPollSet(objects, fds)) return {WaitStatus::kFailed, 0};
  const Deadline deadline(timeoutMs);
  for (;;) {
    const int ready = ::poll(fds.data(), objects.size(), deadline.PollTimeout());
    if (ready < 0 && errno != EINTR) {
      NoteSysFailure(true, "poll");
      return {WaitStatus::kFailed, 0};
    }
    if (ready > 0) {
      if (auto taken = TakeFirstSignalled(objects, fds)) return *taken;
    }
    if (deadline.Expired()) return {WaitStatus::kTimeout, 0};
  }
}

WaitStatus Wait(Waitable& object, uint32_t timeoutMs) {
  Waitable* const objects[] = {&object};
  return WaitAny(objects, timeoutMs).status;
}

std::optional<Event> Event::Create(ResetMode mode) {
  UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (NoteSysFailure(!fd, "eventfd")) return std::nullopt;
  return Event(std::move(fd), mode);
}

Event::Event(Event&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_mode(other.m_mode), m_sets(other.m_sets.load()) {}

Event& Event::operator=(Event&& other) noexcept {
  m_fd = std::move(other.m_fd);
  m_mode = other.m_mode;
  m_sets.store(other.m_sets.load());
  return *this;
}

bool Event::Set() {
  const uint64_t one = 1;
  m_sets.fetch_add(1, std::memory_order_release);
  return !NoteSysFailure(::write(m_fd.Get(), &one, sizeof one) != sizeof one, "write(eventfd)");
}

bool Event::Reset() {
  uint64_t count;
  const bool drained = ::read(m_fd.Get(), &count, sizeof count) == sizeof count;
  return !NoteSysFailure(!drained && errno != EAGAIN, "read(eventfd)");
}

bool Event::TryTake() {
  // One read drains the counter: the first waiter to read takes an auto-reset signal, the others
  // get EAGAIN and go back to waiting.
  uint64_t count;
  if (m_mode == ResetMode::kAuto && ::read(m_fd.Get(), &count, sizeof count) != sizeof count) {
    return false;
  }
  m_sets.load(std::memory_order_acquire);
  return true;
}

}  // namespace platform
