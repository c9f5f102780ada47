// The descriptors vortand's loop waits on in one pass, each with what to do when it is ready.
// The set is built afresh for every pass, so a handler may drop any object of the loop.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

class PollSet {
 public:
  using Handler = std::function<void(short revents)>;

  void Add(int fd, short events, Handler handler);
  // Waits up to `timeoutMs` (-1: without limit), then runs the handlers of the ready descriptors
  // in the order they were added and empties the set. False when the wait failed (other than by
  // a signal).
  bool Run(int timeoutMs);

 private:
  std::vector<pollfd> m_fds;
  std::vector<Handler> m_handlers;
};
