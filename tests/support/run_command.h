// Runs a program through the shell as a user would, each word quoted, and returns its exit status
// with everything it printed on standard output and standard error together.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CliRun {
  int status;       // exit status, -1 when it did not exit normally
  std::string out;  // standard output and standard error together
};

// `words[0]` is found through PATH unless it is a path.
CliRun RunCommand(const std::vector<std::string>& words);

}  // namespace testsupport
