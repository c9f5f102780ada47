#include "common/logprintf.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "common/regkey.h"

namespace {

std::atomic<CLLogSink*> g_logSink{nullptr};

bool LoggingDisabled() {
  static std::once_flag once;
  static bool disabled = false;
  std::call_once(once, [] {
    CLRegKey key("Utilities", RK_ROOT_COMPONENTS, RK_READ);
    disabled = key.ReadDword("DisableLogging", 0) != 0;
  });
  return disabled;
}

}  // namespace

void SetLogSink(CLLogSink* sink) { g_logSink.store(sink); }

int LogPrintf(const char* format, ...) {
  if (LoggingDisabled()) return 0;
  // A longer text is cut to 338 characters; the line always ends with one newline, whether the
  // caller's format gave it or not.
  char line[kLogLineSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, kLogLineSize - 1, format, args);
  va_end(args);
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length > kLogLineSize - 2) length = kLogLineSize - 2;
  if (length == 0 || line[length - 1] != '\n') {
    line[length] = '\n';
    line[length + 1] = '\0';
  }
  if (CLLogSink* sink = g_logSink.load()) sink->Write(line);
  return 0;
}
