#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

// The whole text, through short writes and interruptions.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (NoteSysFailure(wrote <= 0, "write")) return false;
    text.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

bool FillAndRename(UniqueFd fd, const std::string& temporary, const std::string& path, std::string_view text,
                   const ReplaceOptions& options) {
  if (options.prepare && !options.prepare(fd.Get())) return false;
  if (!WriteAll(fd.Get(), text)) return false;
  if (options.sync && NoteSysFailure(::fsync(fd.Get()) != 0, "fsync")) return false;
  if (NoteSysFailure(::close(fd.Release()) != 0, "close")) return false;
  return !NoteSysFailure(std::rename(temporary.c_str(), path.c_str()) != 0, "rename");
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view text, const ReplaceOptions& options) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (NoteSysFailure(!fd, "mkostemp")) return false;
  if (FillAndRename(std::move(fd), temporary, path, text, options)) return true;
  LetGo(::unlink(temporary.c_str()));
  return false;
}

}  // namespace platform
