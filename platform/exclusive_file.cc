#include "platform/exclusive_file.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/syscall.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0660;

uint32_t LastError(const char* call) {
  NoteSysFailure(true, call);
  return LastWin32Error();
}

// Creates the file when asked and it is missing; otherwise opens what is there.
uint32_t OpenFile(const std::string& path, OpenDisposition disposition, ExclusiveOpen* out) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC;
  if (disposition == OpenDisposition::kOpenAlways) {
    out->fd = UniqueFd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode));
    out->created = static_cast<bool>(out->fd);
    if (out->fd || errno != EEXIST) return out->fd ? kErrorSuccess : LastError("open");
  }
  out->fd = UniqueFd(open(path.c_str(), kFlags));
  return out->fd ? kErrorSuccess : LastError("open");
}

// The whole file, for as long as this open file description lives.
uint32_t LockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return kErrorSuccess;
  if (errno == EAGAIN || errno == EACCES) return kErrorSharingViolation;
  return LastError("fcntl");
}

}  // namespace

uint32_t OpenExclusive(const std::string& path, OpenDisposition disposition, ExclusiveOpen* out) {
  ExclusiveOpen opened;
  uint32_t error = OpenFile(path, disposition, &opened);
  if (error == kErrorSuccess) error = LockWholeFile(opened.fd.Get());
  if (error == kErrorSuccess) *out = std::move(opened);
  return error;
}

}  // namespace platform
