// Where a program's log-type files live and how an earlier file is kept: the folder named by
// "RootDirectory", the program's base name plus a suffix, and either one ".old" copy or numbered
// generations (name.1, name.2, ...).
// Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How MakeLogPath treats an existing file of the name it builds.
enum : int {
  LOGPATH_PLAIN = 0,     // leave it
  LOGPATH_OLD = 1,       // move it to the name with ".old" appended, replacing an older one
  LOGPATH_NUMBERED = 2,  // name the new file one generation past the highest existing one
};

// Builds the path of a log-type file into `buffer`. A missing or empty suffix means ".log"; a
// suffix beginning with "." follows the program's base name. Returns 0, 2 (no base name) or 111
// (does not fit).
uint32_t MakeLogPath(char* buffer, size_t bufferSize, const char* suffix, int mode);

// The existing files whose names begin with `path`, each with its generation: the number after
// the last dot of its name, 0 when there is none or anything follows the digits.
struct LogGeneration {
  std::string path;
  long number;
};
std::vector<LogGeneration> ListLogGenerations(const std::string& path);

// The highest generation among those files; -1 when there is none.
long HighestLogGeneration(const std::string& path);

// The folder for log and trace files: "RootDirectory", or the machine root's log folder.
std::string LogRootDirectory();
