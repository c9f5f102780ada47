// A fresh machine root for a test program: a temporary folder set as TREVEL_ROOT while the
// program loads, before anything can open the registry, and removed when it exits.
// Include machine_root.cc in a test program to get it; owned by the test program's main thread.
#pragma once

#include <string>

namespace testsupport {

// The machine root of this test program.
const std::string& TestMachineRoot();

// Deletes every key below HKLM\Software and HKCU, so each test starts from an empty tree.
void ClearRegistry();

}  // namespace testsupport
