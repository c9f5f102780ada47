// The remote identity of a test (or benchmark) whose object servers listen on loopback: every
// node name resolves to 127.0.0.1, so a remote activation crosses a real TCP connection without
// leaving the host, secured with the keys of `keyFolder` (empty: the machine root's keys/).
// Safe for concurrent use (com::SetRemoteIdentity is).
#pragma once

#include <string>

namespace testsupport {

void UseLoopbackIdentity(std::string keyFolder = "");

}  // namespace testsupport
