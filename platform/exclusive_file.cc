#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/syscall.h"

namespace platform {
namespace {

constexpr mode_t kFileMode = 0660;

// A link met (ELOOP under O_NOFOLLOW) is a refusal, not a missing file.
uint32_t LastError(const char* call) {
  const int err = errno;
  NoteSysFailure(true, call);
  return err == ELOOP ? kErrorAccessDenied : LastWin32Error();
}

// Creates the file when asked and it is missing; otherwise opens what is there. O_NONBLOCK keeps
// a pipe put in the file's place from holding the open up; it is refused below.
uint32_t OpenFile(int folder, const std::string& name, OpenDisposition disposition, ExclusiveOpen* out) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (disposition == OpenDisposition::kOpenAlways) {
    out->fd = UniqueFd(openat(folder, name.c_str(), kFlags | O_CREAT | O_EXCL, kFileMode));
    out->created = static_cast<bool>(out->fd);
    if (out->fd || errno != EEXIST) return out->fd ? kErrorSuccess : LastError("openat");
  }
  out->fd = UniqueFd(openat(folder, name.c_str(), kFlags));
  return out->fd ? kErrorSuccess : LastError("openat");
}

uint32_t CheckRegular(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return LastError("fstat");
  if (!S_ISREG(facts.st_mode)) return kErrorAccessDenied;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return LastError("fcntl");
  return kErrorSuccess;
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

uint32_t OpenExclusiveAt(int folder, const std::string& name, OpenDisposition disposition, ExclusiveOpen* out) {
  ExclusiveOpen opened;
  uint32_t error = OpenFile(folder, name, disposition, &opened);
  if (error == kErrorSuccess) error = CheckRegular(opened.fd.Get());
  if (error == kErrorSuccess) error = LockWholeFile(opened.fd.Get());
  if (error == kErrorSuccess) *out = std::move(opened);
  return error;
}

}  // namespace platform
