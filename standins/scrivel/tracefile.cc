/*
 * Keeps one append-only text file for the whole process. Init maps the path, opens the file and
 * puts it in the shared sink; TimeStamp and Trace build their text first and hand it to Append,
 * which writes it under the sink's lock. Without an open file, Append drops the text.
 */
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
  platform::UniqueFd file;  // guarded by lock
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

// One write call per piece of text: with O_APPEND and the sink's lock, pieces never mix.
void WriteWhole(int fd, const std::string& text) {
  // A short write goes on from `done`; on a failure other than EINTR the rest of the piece is
  // dropped, and the caller is not told.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(n <= 0, "write")) return;
    done += static_cast<size_t>(n);
  }
}

void Append(const std::string& text) {
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.lock);
  if (sink.file) WriteWhole(sink.file.Get(), text);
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

uint32_t CLTracefile::Init(const char* path, int mode) {
  if (path == nullptr || *path == '\0') return platform::kErrorInvalidParameter;
  const std::string file = MapPath(path, LogRootDirectory());
  // Any mode other than kTruncate appends. O_APPEND is set in both cases, so each write lands at
  // the current end of the file.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (mode == kTruncate ? O_TRUNC : 0);
  platform::UniqueFd fd(::open(file.c_str(), flags, kTraceFileMode));
  TraceSink& sink = Sink();
  std::lock_guard<std::mutex> hold(sink.lock);
  // The move happens before the result is checked: a failed open therefore also closes the earlier
  // file and leaves the sink empty.
  sink.file = std::move(fd);
  if (platform::NoteSysFailure(!sink.file, "open")) return platform::LastWin32Error();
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
