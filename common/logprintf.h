// LogPrintf: printf-style diagnostic lines of the shared library, handed to the process's log
// sink when one is installed (the programs install none, so lines are formatted and dropped).
// "DisableLogging" under the Utilities key is read once per process.
// Safe for concurrent use; a sink must accept calls from any thread.
#pragma once

#include <cstddef>

// Longest line handed to a sink: 338 characters, a newline and the terminator.
inline constexpr size_t kLogLineSize = 340;

class CLLogSink {
 public:
  virtual ~CLLogSink() = default;
  // One line, ended by a newline, at most kLogLineSize bytes with its terminator.
  virtual void Write(const char* line) = 0;
};

// Installs the process's sink (borrowed: it must outlive its installation); null removes it.
void SetLogSink(CLLogSink* sink);

int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
