#include "diagserver/report/report_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "diagserver/settings/root_directory.h"
#include "platform/open_beneath.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

// The name below the folder: `path` itself when it is relative, what follows the folder when it
// starts with it; nothing for any other full path.
bool NameBelow(std::string_view path, const std::string& folder, std::string_view* name) {
  if (path.empty() || path.front() != '/') {
    *name = path;
    return true;
  }
  const std::string prefix = folder + "/";
  if (path.substr(0, prefix.size()) != prefix) return false;
  *name = path.substr(prefix.size());
  return true;
}

// A device, a pipe or a socket is not a file of a report: a pipe would hold the server up.
uint32_t CheckRegular(int fd) {
  struct stat status {};
  if (platform::NoteSysFailure(::fstat(fd, &status) != 0, "fstat")) return platform::LastWin32Error();
  return S_ISREG(status.st_mode) ? platform::kErrorSuccess : platform::kErrorAccessDenied;
}

}  // namespace

std::string ReportFolder() { return UnderRootDirectory("AST/TechReport"); }

uint32_t OpenInReportFolder(std::string_view path, int flags, mode_t mode, platform::UniqueFd* out) {
  const std::string folderPath = ReportFolder();
  std::string_view name;
  if (!NameBelow(path, folderPath, &name)) return platform::kErrorAccessDenied;
  platform::UniqueFd folder;
  uint32_t error = platform::OpenFolderNoFollow(folderPath, &folder);
  platform::UniqueFd file;
  if (error == platform::kErrorSuccess) error = platform::OpenBeneath(folder.Get(), name, flags | O_NONBLOCK, mode, &file);
  if (error == platform::kErrorSuccess) error = CheckRegular(file.Get());
  if (error != platform::kErrorSuccess) return error;
  const int status = ::fcntl(file.Get(), F_GETFL);
  if (status >= 0) static_cast<void>(::fcntl(file.Get(), F_SETFL, status & ~O_NONBLOCK));
  *out = std::move(file);
  return platform::kErrorSuccess;
}

}  // namespace harrowd
