#include "common/metrics/textfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/regkey.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace metrics {

namespace {

// The whole text, through short writes and interruptions.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(wrote < 0, "write")) return false;
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

// The temporary's content and mode, then the rename. No fsync: the files describe the running
// process, and after a crash a lost or empty file is no worse than a stale one.
uint32_t FillAndRename(int fd, const std::string& temporary, const std::string& target, std::string_view text) {
  if (!WriteAll(fd, text)) return platform::LastWin32Error();
  if (platform::NoteSysFailure(::fchmod(fd, 0644) != 0, "fchmod")) return platform::LastWin32Error();
  if (platform::NoteSysFailure(::rename(temporary.c_str(), target.c_str()) != 0, "rename")) {
    return platform::LastWin32Error();
  }
  return platform::kErrorSuccess;
}

}  // namespace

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

uint32_t WriteTextfile(const std::string& folder, const std::string& fileName, std::string_view text) {
  if (!TextfileDirectoryExists(folder)) return platform::kErrorPathNotFound;
  const std::string target = folder + "/" + fileName;
  const std::string pattern = target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (platform::NoteSysFailure(!fd, "mkostemp")) return platform::LastWin32Error();
  const std::string temporary(name.data());
  const uint32_t error = FillAndRename(fd.Get(), temporary, target, text);
  if (error != platform::kErrorSuccess) ::unlink(temporary.c_str());
  return error;
}

uint32_t RemoveTextfile(const std::string& folder, const std::string& fileName) {
  const std::string target = folder + "/" + fileName;
  if (::unlink(target.c_str()) == 0 || errno == ENOENT) return platform::kErrorSuccess;
  platform::NoteSysFailure(true, "unlink");
  return platform::LastWin32Error();
}

}  // namespace metrics
