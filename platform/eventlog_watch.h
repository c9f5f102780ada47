// Change notification for the event log store: an inotify watch on the store's folder that
// wakes a reader when the store file is created or written, so the reader can follow new records.
// Open the watcher before the first read: a change made between that read and the next wait is
// then still reported.
// Thread-compatible: callers synchronise (one watcher belongs to one reading thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// A time-out of this many milliseconds waits without limit.
inline constexpr uint32_t kEventWatchForever = 0xFFFFFFFF;

class EventStoreWatcher {
 public:
  // Watches for changes of the store file at `storePath`; its folder must exist.
  [[nodiscard]] static uint32_t Open(const std::string& storePath, std::optional<EventStoreWatcher>* out);

  // Polls readable while notifications are pending; for callers that wait on several things.
  // After it polled readable, Wait(0) takes the notifications and tells whether the store changed.
  int PollFd() const { return m_fd.Get(); }

  // Waits until the store changes (kErrorSuccess), `timeoutMs` passes (kErrorWaitTimeout) or
  // `cancelFd` polls readable (kErrorCancelled; the descriptor is not read). Changes of other
  // files in the folder do not end the wait.
  [[nodiscard]] uint32_t Wait(uint32_t timeoutMs, int cancelFd = -1);

 private:
  EventStoreWatcher(UniqueFd fd, std::string name) : m_fd(std::move(fd)), m_name(std::move(name)) {}

  // Reads the pending notifications; true when one concerns the store.
  bool TakeNotifications();

  UniqueFd m_fd;       // the inotify instance
  std::string m_name;  // the store's file name inside the watched folder
};

}  // namespace platform
