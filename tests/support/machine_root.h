// A fresh machine root for a test program: a temporary folder set as TREVEL_ROOT while the
// program loads, before anything can open the registry, and removed when it exits.
// Include machine_root.cc in a test program to get it; owned by the test program's main thread.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// The machine root of this test program.
const std::string& TestMachineRoot();

// Deletes every key below HKLM\Software and HKCU, so each test starts from an empty tree.
void ClearRegistry();

// Writes a value under Engine\ConmanParams straight through the registry, so that any type and
// any bytes (even none) can be stored.
void StoreConmanParam(const char* name, uint32_t type, const void* data, uint32_t size);

}  // namespace testsupport
