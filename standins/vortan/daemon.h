// Running vortand as a daemon of its machine root: the pid file run/vortand.pid, locked while the
// engine runs so that a machine root has one engine, and the detach of --daemon, whose parent
// returns only when the engine serves its sockets (or has failed to), so that whoever started it
// may use the device at once.
// Owned by vortand's main thread (thread-compatible: callers synchronise).
#pragma once

#include <string>

#include "platform/unique_fd.h"

class PidFile {
 public:
  // Locks run/vortand.pid and writes this process's id into it; false with *error when another
  // engine holds it.
  bool Take(std::string* error);
  // Removes the file while still holding the lock.
  ~PidFile();

 private:
  std::string m_path;
  platform::UniqueFd m_fd;
};

class Detacher {
 public:
  // Forks. The parent waits for the child's word and exits: 0 when it serves, 1 (after printing
  // why) when it failed. The child returns true in a session of its own; false only when the
  // fork itself failed.
  bool Detach(std::string* error);
  // From the detached child: serving now; the standard streams go to /dev/null.
  void Ready();
  // From the detached child: `why` goes to the parent, which prints it; false when there is no
  // parent waiting (not detached), and the caller prints it itself.
  bool Fail(const std::string& why);

 private:
  platform::UniqueFd m_toParent;
};
