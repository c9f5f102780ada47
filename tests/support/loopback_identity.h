// The remote identity of a test (or benchmark) whose object servers listen on loopback: every
// node name resolves to 127.0.0.1, so a remote activation crosses a real TCP connection without
// leaving the host, and proves the given cloud identifier.
// Safe for concurrent use (com::SetRemoteIdentity is).
#pragma once

#include <cstdint>
#include <vector>

namespace testsupport {

void UseLoopbackIdentity(std::vector<uint8_t> cloudId);

}  // namespace testsupport
