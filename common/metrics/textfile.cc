#include "common/metrics/textfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/regkey.h"
#include "platform/replace_file.h"
#include "platform/syscall.h"

namespace metrics {

// A stored empty string is the setting that turns the files off, not a missing value.
std::string ReadTextfileDirectory() {
  CLRegKey key(kMetricsKey, RK_ROOT_COMPONENTS, RK_READ);
  const char* folder = key.ReadString(kTextfileDirectoryValue, kDefaultTextfileDirectory);
  return key.Status() == RKS_EMPTY ? std::string() : std::string(folder);
}

bool TextfileDirectoryExists(const std::string& folder) {
  struct stat info {};
  return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// No fsync: the files describe the running process, and after a crash a lost or empty file is no
// worse than a stale one.
uint32_t WriteTextfile(const std::string& folder, const std::string& fileName, std::string_view text) {
  if (!TextfileDirectoryExists(folder)) return platform::kErrorPathNotFound;
  const platform::ReplaceOptions options{.prepare = [](int fd) {
    return !platform::NoteSysFailure(::fchmod(fd, 0644) != 0, "fchmod");
  }};
  return platform::ReplaceFile(folder + "/" + fileName, text, options) ? platform::kErrorSuccess
                                                                        : platform::LastWin32Error();
}

uint32_t RemoveTextfile(const std::string& folder, const std::string& fileName) {
  const std::string target = folder + "/" + fileName;
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return platform::kErrorSuccess;
  platform::NoteSysFailure(true, "unlink");
  return platform::LastWin32Error();
}

}  // namespace metrics
