// Runs the `trevel` program as a user would, against the test program's machine root, and
// returns its exit status with everything it printed.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>
#include <vector>

#include "tests/support/run_command.h"

namespace testsupport {

// `trevel` is found through the TREVEL_BIN compile definition of the test program.
CliRun RunTrevel(const std::vector<std::string>& args);
// The same in the machine root `root`.
CliRun RunTrevelIn(const std::string& root, const std::vector<std::string>& args);

}  // namespace testsupport
