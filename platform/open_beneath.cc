/*
 * Opens files by a relative name so that neither ".." nor a symbolic link can lead out of a given
 * folder. The name is first checked as text; then openat2 resolves it in one call with the kernel
 * enforcing the limits. Where that call does not exist, the name is walked part by part, each
 * folder opened relative to the one before.
 */
#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/syscall.h"

namespace platform {
namespace {

// A link met on the way (ELOOP, or ENOTDIR/EMLINK from O_NOFOLLOW on some file systems) or a
// way out of the folder (EXDEV) is a refusal, not a missing file.
uint32_t FailureOf(const char* call) {
  const int err = errno;
  NoteSysFailure(true, call);
  if (err == ELOOP || err == EXDEV || err == EMLINK) return kErrorAccessDenied;
  return Win32FromErrno(err);
}

// Empty parts are kept so that IsNameBeneath can refuse them: "a/" gives "a" and "", "a//b" gives
// "a", "" and "b".
std::vector<std::string> PartsOf(std::string_view relative) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= relative.size();) {
    const size_t slash = std::min(relative.find('/', at), relative.size());
    parts.emplace_back(relative.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// A folder below `at` (AT_FDCWD: a path), its name not followed. O_DIRECTORY with O_NOFOLLOW
// answers ENOTDIR for a link, which is told apart from a file here.
uint32_t OpenFolderAt(int at, const char* name, UniqueFd* out) {
  UniqueFd folder(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder) {
    *out = std::move(folder);
    return kErrorSuccess;
  }
  // Saved because the calls below can overwrite errno; FailureOf also runs before fstatat, so it
  // records the failure of the open.
  const int err = errno;
  const uint32_t error = FailureOf("openat");
  struct stat status {};
  if (err == ENOTDIR && ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return kErrorAccessDenied;
  }
  return error;
}

}  // namespace

bool IsNameBeneath(std::string_view relative) {
  // The opens take a C string, which would end at an embedded null and name another file than the
  // one checked.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) return false;
  for (const std::string& part : PartsOf(relative)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

uint32_t OpenFolderNoFollow(const std::string& path, UniqueFd* out) {
  return OpenFolderAt(AT_FDCWD, path.c_str(), out);
}

uint32_t OpenBeneath(int folder, std::string_view relative, int flags, mode_t mode, UniqueFd* out) {
  if (!IsNameBeneath(relative)) return kErrorAccessDenied;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  // openat2 rejects a mode given without a creating flag, where openat ignores it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string name(relative);
  const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  // Only ENOSYS leads to the walk; a refusal by the kernel is final.
  if (fd < 0 && errno == ENOSYS) return OpenBeneathByParts(folder, relative, flags, mode, out);
  if (fd < 0) return FailureOf("openat2");
  *out = UniqueFd(static_cast<int>(fd));
  return kErrorSuccess;
}

uint32_t OpenBeneathByParts(int folder, std::string_view relative, int flags, mode_t mode, UniqueFd* out) {
  if (!IsNameBeneath(relative)) return kErrorAccessDenied;
  const std::vector<std::string> parts = PartsOf(relative);
  UniqueFd here;
  int at = folder;
  // Stops before the last part: "a/b/c" opens a, then b, and leaves c to the final openat. Moving
  // next into here closes the previous folder only after its child is open; the caller's folder is
  // never closed.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next;
    if (const uint32_t error = OpenFolderAt(at, parts[i].c_str(), &next); error != kErrorSuccess) return error;
    here = std::move(next);
    at = here.Get();
  }
  UniqueFd file(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return FailureOf("openat");
  *out = std::move(file);
  return kErrorSuccess;
}

}  // namespace platform
