// A listening Unix stream socket in the machine root's run/ folder, mode 0600, taken over from
// a process that died without removing it (the caller holds the instance lock), and removed
// again when the listener goes.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

class LocalListener {
 public:
  // Binds run/`name`; false with *error telling why.
  bool Open(const std::string& name, std::string* error);
  ~LocalListener();

  int Fd() const { return m_fd.Get(); }
  // The next connection from root or the machine root's owner; an invalid descriptor when there
  // is none waiting or it came from anybody else (and was closed).
  platform::UniqueFd Accept();

 private:
  std::string m_path;
  platform::UniqueFd m_fd;
};
