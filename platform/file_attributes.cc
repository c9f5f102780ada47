/*
 * Combines what stat reports with a one-byte extended attribute that marks a file hidden. The path
 * and descriptor readers share IsHiddenMark and AttributesOf, and the writer stores the value they
 * look for. When stat or fstat fails, the caller's output stays untouched.
 */
#include "platform/file_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

#include "platform/syscall.h"

namespace platform {
namespace {

constexpr char kHiddenName[] = "user.trevel.hidden";
constexpr char kHiddenValue[] = "1";

uint32_t LastError(const char* call) {
  NoteSysFailure(true, call);
  return LastWin32Error();
}

// True when the mark is there; an absent mark and a file system without user attributes both
// read as not hidden.
bool IsHiddenMark(ssize_t size, const char* value) { return size == 1 && value[0] == kHiddenValue[0]; }

// Normal is reported only alone: a hidden folder gives 0x10 | 0x2 = 0x12, an unmarked plain file
// 0x80.
uint32_t AttributesOf(const struct stat& facts, bool hidden) {
  uint32_t bits = S_ISDIR(facts.st_mode) ? kFileAttributeDirectory : 0;
  if (hidden) bits |= kFileAttributeHidden;
  return bits == 0 ? kFileAttributeNormal : bits;
}

}  // namespace

uint32_t GetFileAttributes(const std::string& path, uint32_t* attributes) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0) return LastError("stat");
  char value[sizeof kHiddenValue] = {};
  *attributes = AttributesOf(facts, IsHiddenMark(getxattr(path.c_str(), kHiddenName, value, sizeof value), value));
  return kErrorSuccess;
}

uint32_t GetFileAttributes(int fd, uint32_t* attributes) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return LastError("fstat");
  char value[sizeof kHiddenValue] = {};
  *attributes = AttributesOf(facts, IsHiddenMark(fgetxattr(fd, kHiddenName, value, sizeof value), value));
  return kErrorSuccess;
}

uint32_t SetFileAttributes(int fd, uint32_t attributes) {
  if ((attributes & kFileAttributeHidden) != 0) {
    // Length 1 leaves out the terminating null, because IsHiddenMark accepts only a one-byte
    // value; flags 0 also overwrites an existing mark.
    if (fsetxattr(fd, kHiddenName, kHiddenValue, 1, 0) != 0) return LastError("fsetxattr");
    return kErrorSuccess;
  }
  // ENODATA means there was no mark, so clearing an unmarked file succeeds.
  if (fremovexattr(fd, kHiddenName) != 0 && errno != ENODATA) return LastError("fremovexattr");
  return kErrorSuccess;
}

uint32_t GetLastWriteTime(int fd, timespec* time) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return LastError("fstat");
  *time = facts.st_mtim;
  return kErrorSuccess;
}

bool IsLaterTime(const timespec& a, const timespec& b) {
  // Nanoseconds decide only between equal seconds; identical times give false.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace platform
