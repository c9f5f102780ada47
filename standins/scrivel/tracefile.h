// CLTracefile: the trace library the diagnostics server writes its trace through: one text file
// per process, opened by Init, a time mark by TimeStamp, and printf-style text appended by Trace.
// A path of the form "<letter>:\name" names the file "name" in the log folder ("RootDirectory").
// A file opened with a bound stays within it as the event log store does: when an append would
// take it past the bound, the file is first rewritten with its newest whole lines that fit in half
// the bound, and the new file replaces the old in one rename.
// Safe for concurrent use: one lock serialises every operation, so the text of one Trace call is
// never interleaved with another's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CLTracefile final {
 public:
  // Init's modes: keep what the file holds and append, or start it empty.
  static constexpr int kTruncate = 0;
  static constexpr int kAppend = 1;

  // Opens (or creates) the trace file and makes it the one every later call writes to; a file
  // opened earlier is closed. Returns 0 or the Win32 form of the failure, after which the trace
  // writes nothing until a later Init succeeds. `maxSize` bounds the file in bytes (0: no bound);
  // under a bound, the text of one call is cut to half the bound, ending in a line end.
  static uint32_t Init(const char* path, int mode, uint64_t maxSize = 0);
  // Writes a time mark line: local time when `local` is non-zero, else UTC.
  static void TimeStamp(int local);
  // Appends the formatted text as it stands (the caller's format carries its line ends).
  // Before a successful Init it writes nothing.
  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

  // The file `path` names: "<letter>:\a\b" -> rootDirectory + "/a/b"; any other path as given.
  static std::string MapPath(std::string_view path, std::string_view rootDirectory);
};
