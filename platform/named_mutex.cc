/*
 * Takes an exclusive flock on a file in RunDir() and holds it by keeping the descriptor open in
 * fd_.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/host.h"
#include "platform/syscall.h"

namespace platform {

uint32_t NamedMutex::TryAcquire(const std::string& name) {
  UniqueFd fd(open((RunDir() + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (NoteSysFailure(!fd, "open")) return LastWin32Error();
  // The lock belongs to this open of the file, so a second TryAcquire of a held name fails even
  // within the same process.
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? kErrorAlreadyExists : Win32FromErrno(errno);
  }
  fd_ = std::move(fd);
  return kErrorSuccess;
}

}  // namespace platform
