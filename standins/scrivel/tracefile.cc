#include "standins/scrivel/tracefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "common/logpath.h"
#include "platform/string_printf.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace {

constexpr mode_t kTraceFileMode = 0640;

// The process's one trace file.
struct TraceSink {
  std::mutex lock;
  // Guarded by lock:
  platform::UniqueFd file;
  std::string path;
  uint64_t size = 0;     // what the file holds
  uint64_t maxSize = 0;  // 0: no bound
};

// The function-local static is built on first use, so tracing also works from another file's
// static initialisers.
TraceSink& Sink() {
  static TraceSink sink;
  return sink;
}

bool IsDrivePath(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

// One write call per piece of text: with O_APPEND and the sink's lock, pieces never mix. Returns
// how much was written.
size_t WriteWhole(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(n <= 0, "write")) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

uint64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The newest whole lines of the file that fit in `room` bytes; false when they cannot be read.
// The byte before the room is read too, so that a line that begins just there is kept.
bool NewestLines(int fd, uint64_t room, std::string* lines) {
  const uint64_t size = FileSize(fd);
  const bool cut = size > room;
  const uint64_t from = cut ? size - room - 1 : 0;
  lines->assign(size - from, '\0');
  size_t done = 0;
  while (done < lines->size()) {
    const ssize_t n = ::pread(fd, lines->data() + done, lines->size() - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(n <= 0, "pread")) return false;
    done += static_cast<size_t>(n);
  }
  if (cut) {  // up to the first line end lies the line that the room cuts, or the byte before it
    const size_t start = lines->find('\n');
    lines->erase(0, start == std::string::npos ? lines->size() : start + 1);
  }
  return true;
}

// The file rewritten with its newest lines that fit in half the bound, replacing it in one
// rename; when that cannot be done it is emptied instead, so that the bound holds either way.
// REQUIRES: sink.lock held.
void KeepNewest(TraceSink& sink) {
  std::string kept;
  const std::string fresh = sink.path + ".new";
  if (NewestLines(sink.file.Get(), sink.maxSize / 2, &kept)) {
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    platform::UniqueFd next(::open(fresh.c_str(), flags, kTraceFileMode));
    if (!platform::NoteSysFailure(!next, "open") && WriteWhole(next.Get(), kept) == kept.size() &&
        !platform::NoteSysFailure(::rename(fresh.c_str(), sink.path.c_str()) != 0, "rename")) {
      sink.file = std::move(next);
      sink.size = kept.size();
      return;
    }
    static_cast<void>(::unlink(fresh.c_str()));
  }
  if (!platform::NoteSysFailure(::ftruncate(sink.file.Get(), 0) != 0, "ftruncate")) sink.size = 0;
}

void Append(std::string_view text) {
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.lock);
  if (!sink.file) return;
  std::string cut;
  if (sink.maxSize != 0) {
    const size_t half = static_cast<size_t>(sink.maxSize / 2);
    if (text.size() > half) {
      cut.assign(text.substr(0, half > 0 ? half - 1 : 0)).push_back('\n');
      text = cut;
    }
    if (sink.size + text.size() > sink.maxSize) KeepNewest(sink);
  }
  sink.size += WriteWhole(sink.file.Get(), text);
}

}  // namespace

std::string CLTracefile::MapPath(std::string_view path, std::string_view rootDirectory) {
  if (!IsDrivePath(path)) return std::string(path);
  // The three characters of "C:\" give way to the root and exactly one slash: "C:\a\b" under
  // "/logs" or "/logs/" becomes "/logs/a/b".
  std::string mapped(rootDirectory);
  if (mapped.empty() || mapped.back() != '/') mapped.push_back('/');
  for (char c : path.substr(3)) mapped.push_back(c == '\\' ? '/' : c);
  return mapped;
}

uint32_t CLTracefile::Init(const char* path, int mode, uint64_t maxSize) {
  if (path == nullptr || *path == '\0') return platform::kErrorInvalidParameter;
  const std::string file = MapPath(path, LogRootDirectory());
  const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | (mode == kTruncate ? O_TRUNC : 0);
  platform::UniqueFd fd(::open(file.c_str(), flags, kTraceFileMode));
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.lock);
  sink.file = std::move(fd);
  if (platform::NoteSysFailure(!sink.file, "open")) return platform::LastWin32Error();
  sink.path = file;
  sink.size = FileSize(sink.file.Get());
  sink.maxSize = maxSize;
  return platform::kErrorSuccess;
}

void CLTracefile::TimeStamp(int local) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (local != 0) {
    localtime_r(&now, &parts);
  } else {
    gmtime_r(&now, &parts);
  }
  char mark[64];
  std::strftime(mark, sizeof mark, "---- %Y-%m-%d %H:%M:%S %Z ----\n", &parts);
  Append(mark);
}

void CLTracefile::Trace(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  // The text is formatted before Append takes the lock, so a slow format does not hold up other
  // threads.
  const std::string text = platform::StringPrintfV(format, args);
  va_end(args);
  if (!text.empty()) Append(text);
}
