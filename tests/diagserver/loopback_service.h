// harrowd registered as the service of the cloud "loop" in the test's machine root: it serves
// other nodes over loopback TCP on a port of the test's own, with a cloud key installed.
// Thread-compatible: called once, from a test suite's set-up.
#pragma once

namespace harrowdtest {

// Runs `harrowd -Service` and writes what a node of the cloud holds; a gtest failure otherwise.
void RegisterLoopbackService();

}  // namespace harrowdtest
