// The one path by which system-call failures are recorded: the failing call's name and its errno,
// kept per thread for the event that reports them, and the mapping of errno to the Win32 error
// numbers that travel in the system's status variables.
// Safe for concurrent use: the record is per thread.
#pragma once

#include <cstdint>

namespace platform {

// Win32 error numbers used across the code base.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorBadNetPath = 53;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorBufferOverflow = 111;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorCantRead = 1012;
inline constexpr uint32_t kErrorKeyDeleted = 1018;
inline constexpr uint32_t kErrorChildMustBeVolatile = 1021;
inline constexpr uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr uint32_t kErrorServiceSpecificError = 1066;
inline constexpr uint32_t kErrorCancelled = 1223;
inline constexpr uint32_t kErrorOpenFiles = 2401;

// The last failed system call on this thread.
struct SysFailure {
  const char* call = nullptr;  // static string: the call's name
  int err = 0;                 // errno
};

// Records errno with the call's name when `failed`; returns `failed`.
bool NoteSysFailure(bool failed, const char* call);

// Lets go of the result of a call whose failure the caller can do nothing about. The fortified C
// library asks for every such result to be used, and a cast to void does not count as a use.
inline void LetGo(long /*result*/) {}

// The last failure recorded on this thread.
const SysFailure& LastSysFailure();

// Win32 error number for an errno value; kErrorInvalidData where Windows has no counterpart.
uint32_t Win32FromErrno(int err);

// Win32 error number for the last failure recorded on this thread.
uint32_t LastWin32Error();

}  // namespace platform
