/*
 * Keeps one failure record per thread: NoteSysFailure overwrites it, and LastWin32Error translates
 * its errno through Win32FromErrno when asked.
 */
#include "platform/syscall.h"

#include <cerrno>

namespace platform {
namespace {

thread_local SysFailure t_lastFailure;

}  // namespace

bool NoteSysFailure(bool failed, const char* call) {
  if (failed) {
    t_lastFailure.call = call;
    // errno is read only here, so nothing that may change it can run between the failing call and
    // this function. A success leaves the older record standing.
    t_lastFailure.err = errno;
  }
  return failed;
}

const SysFailure& LastSysFailure() { return t_lastFailure; }

uint32_t Win32FromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENAMETOOLONG: return kErrorBufferOverflow;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    case ETIMEDOUT: return kErrorWaitTimeout;
    case ECANCELED: return kErrorCancelled;
    case EOPNOTSUPP: return kErrorNotSupported;
    case ENOSPC: return kErrorDiskFull;
    // EIO becomes the write fault even when a read failed, as errno does not tell the two apart.
    case EIO: return kErrorWriteFault;
    default: return kErrorInvalidData;
  }
}

// Gives kErrorSuccess on a thread that has recorded no failure, since err starts at 0.
uint32_t LastWin32Error() { return Win32FromErrno(t_lastFailure.err); }

}  // namespace platform
