/*
 * Turns inotify events on the store's folder into a wait for one file. Open sets up the watch, and
 * Wait polls it beside an optional cancel descriptor, letting TakeNotifications drain the queue
 * and pick out events bearing the store's name. Events for other files send Wait back to polling
 * against the same deadline.
 */
#include "platform/eventlog_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/syscall.h"

namespace platform {
namespace {

// The folder is watched, so the store need not exist yet; IN_MOVED_TO reports a file renamed into
// place.
constexpr uint32_t kWatchMask = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll: -1 for no deadline.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  // A passed deadline gives 0, since a negative value would make poll wait forever.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

}  // namespace

uint32_t EventStoreWatcher::Open(const std::string& storePath,
                                 std::optional<EventStoreWatcher>* out) {
  const size_t slash = storePath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : storePath.substr(0, slash);
  const std::string name = slash == std::string::npos ? storePath : storePath.substr(slash + 1);
  // Non-blocking because TakeNotifications reads until nothing is left; a blocking read would hang
  // there.
  UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (NoteSysFailure(!fd, "inotify_init1")) return LastWin32Error();
  if (NoteSysFailure(inotify_add_watch(fd.Get(), folder.c_str(), kWatchMask) < 0,
                     "inotify_add_watch")) {
    return LastWin32Error();
  }
  out->emplace(EventStoreWatcher(std::move(fd), name));
  return kErrorSuccess;
}

bool EventStoreWatcher::TakeNotifications() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  while (true) {
    const ssize_t n = read(m_fd.Get(), buffer, sizeof buffer);
    if (n <= 0) return changed;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // The name is padded with zero bytes that `event.len` counts, so the comparison ends at the
      // first zero while the step to the next event uses the full length.
      const char* name = buffer + at + sizeof event;
      // A lost notification (queue overflow) may have been the store's.
      if ((event.mask & IN_Q_OVERFLOW) || (event.len > 0 && m_name == name)) changed = true;
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

uint32_t EventStoreWatcher::Wait(uint32_t timeoutMs, int cancelFd) {
  std::optional<Clock::time_point> deadline;
  // Fixed once, so that busy neighbours in the folder cannot stretch the time-out.
  if (timeoutMs != kEventWatchForever) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    pollfd fds[2] = {{m_fd.Get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int rc = poll(fds, cancelFd >= 0 ? 2 : 1, PollTimeout(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (NoteSysFailure(rc < 0, "poll")) return LastWin32Error();
    // Cancellation wins when both descriptors are ready; the notifications stay queued for the
    // next call.
    if (cancelFd >= 0 && fds[1].revents != 0) return kErrorCancelled;
    if (fds[0].revents != 0 && TakeNotifications()) return kErrorSuccess;
    // Checked after the poll, so a time-out of 0 still looks once for pending changes.
    if (deadline && Clock::now() >= *deadline) return kErrorWaitTimeout;
  }
}

}  // namespace platform
