// A mutex that other processes of the machine root see by its name: an flock on a file of that
// name in run/. Held by the object for its life (and so by the process until it ends: the kernel
// drops the lock of a process that dies).
// Thread-compatible: callers synchronise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;

  // Takes the mutex without waiting: kErrorSuccess, kErrorAlreadyExists when another process
  // holds it, or the error of opening its file.
  [[nodiscard]] uint32_t TryAcquire(const std::string& name);
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

}  // namespace platform
