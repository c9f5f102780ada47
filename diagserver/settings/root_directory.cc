/*
 * Finds the server's folder, builds paths below it, and sets mode and group through an open
 * descriptor.
 */
#include "diagserver/settings/root_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logpath.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace harrowd {

const std::string& RootDirectory() {
  static const std::string folder = LogRootDirectory();
  return folder;
}

std::string UnderRootDirectory(std::string_view relative) {
  std::string path = RootDirectory();
  // "/logs/" and "AST" give "/logs/AST" with no second separator; an empty folder leaves the path
  // relative.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path.append("/");
  return path.append(relative);
}

void GiveReportMode(int fd) {
  struct stat status {};
  struct stat root {};
  if (::fstat(fd, &status) != 0) return;
  static_cast<void>(::fchmod(fd, S_ISDIR(status.st_mode) ? kReportFolderMode : kReportFileMode));
  if (::stat(platform::MachineRoot().c_str(), &root) == 0 && root.st_gid != status.st_gid) {
    // An owner of -1 leaves the owner unchanged.
    platform::LetGo(::fchown(fd, static_cast<uid_t>(-1), root.st_gid));
  }
}

void GiveReportMode(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; a path that cannot be opened is left as it
  // is.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd) GiveReportMode(fd.Get());
}

}  // namespace harrowd
