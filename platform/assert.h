// Assertions that stay in every build type. A failure reports the asserted expression, the source
// file name and the line (and the values that broke it, when given) to stderr and to the reporter
// the program installed (the event log, once a program has one), then aborts.
// Safe for concurrent use; install the reporter before starting threads.
#pragma once

namespace platform {

// Called with the failed expression, the file name, the line and the detail text ("" if none).
using AssertReporter = void (*)(const char* expr, const char* file, int line, const char* detail);

// Installs the program's reporter; null removes it.
void SetAssertReporter(AssertReporter reporter);

[[noreturn]] void AssertFailed(const char* expr, const char* file, int line);
[[noreturn]] void AssertFailedF(const char* expr, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace platform

#define TREVEL_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::platform::AssertFailed(#expr, __FILE__, __LINE__))

// The detail names the values that broke the invariant: TREVEL_ASSERT_F(a < b, "a=%u b=%u", a, b).
#define TREVEL_ASSERT_F(expr, ...) \
  ((expr) ? static_cast<void>(0) : ::platform::AssertFailedF(#expr, __FILE__, __LINE__, __VA_ARGS__))
