#include "diagserver/page/page_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "diagserver/settings/root_directory.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace harrowd::page {
namespace {

// A temporary file beside the page, removed again unless it was renamed.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& beside) : name_(beside + ".XXXXXX") {
    std::vector<char> pattern(name_.begin(), name_.end());
    pattern.push_back('\0');
    fd_ = platform::UniqueFd(mkostemp(pattern.data(), O_CLOEXEC));
    made_ = !platform::NoteSysFailure(!fd_, "mkostemp");
    name_.assign(pattern.data());
  }
  ~TemporaryFile() {
    if (made_ && !renamed_) static_cast<void>(::unlink(name_.c_str()));
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Made() const { return made_; }
  bool Write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_.Get(), text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (platform::NoteSysFailure(n <= 0, "write")) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return !platform::NoteSysFailure(::close(fd_.Release()) != 0, "close");
  }
  bool RenameTo(const std::string& path) {
    renamed_ = !platform::NoteSysFailure(std::rename(name_.c_str(), path.c_str()) != 0, "rename");
    return renamed_;
  }
  int Fd() const { return fd_.Get(); }

 private:
  std::string name_;
  platform::UniqueFd fd_;
  bool made_ = false;
  bool renamed_ = false;
};

void MakeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::create_directories(folder, error)) return;
  GiveReportMode(folder.string());
}

}  // namespace

PageFile::Outcome PageFile::Offer(std::string_view text, Clock::time_point now) {
  if (written_ && *written_ == text) return Outcome::kUnchanged;
  if (now < NextWrite()) return Outcome::kTooSoon;
  if (!Replace(text)) return Outcome::kFailed;
  lastWrite_ = now;
  written_ = std::string(text);
  return Outcome::kWritten;
}

// The temporary file is readable by its owner alone until it has the server's mode and is whole.
bool PageFile::Replace(std::string_view text) const {
  MakeFolder(std::filesystem::path(path_).parent_path());
  TemporaryFile file(path_);
  if (!file.Made()) return false;
  GiveReportMode(file.Fd());
  return file.Write(text) && file.RenameTo(path_);
}

}  // namespace harrowd::page
