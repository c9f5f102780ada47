/*
 * Funnels both assertion entry points into Report, which prints the failure, calls the reporter
 * held in g_reporter if one is set, and aborts.
 */
#include "platform/assert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::atomic<AssertReporter> g_reporter{nullptr};

// "node/netaddr.cc" gives "netaddr.cc"; a path without a slash comes back whole.
const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

[[noreturn]] void Report(const char* expr, const char* file, int line, const char* detail) {
  file = BaseName(file);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d%s%s\n", expr, file, line,
               *detail ? ": " : "", detail);
  std::fflush(stderr);
  // Loaded once, so the pointer tested is the one called; the flush before it gets the message out
  // even if the reporter hangs.
  if (AssertReporter reporter = g_reporter.load()) reporter(expr, file, line, detail);
  std::abort();
}

}  // namespace

void SetAssertReporter(AssertReporter reporter) { g_reporter.store(reporter); }

void AssertFailed(const char* expr, const char* file, int line) { Report(expr, file, line, ""); }

void AssertFailedF(const char* expr, const char* file, int line, const char* fmt, ...) {
  // Longer detail is cut to 255 characters plus the NUL.
  char detail[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(detail, sizeof detail, fmt, args);
  va_end(args);
  Report(expr, file, line, detail);
}

}  // namespace platform
