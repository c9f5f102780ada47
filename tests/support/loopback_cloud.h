// A machine root in which cairnd starts as the only anchor of a cloud of its own (a rejoin of a
// node whose directory holds just itself), for tests of the service as a program. cairnd runs in
// a network namespace of its own whose only interface is its loopback: its sockets, multicasts
// and group memberships never reach the host's networks, and two tests never hear each other.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Writes the cloud `cloudName` into `root` through `trevel reg`: the start-up values, the node's
// own directory entry on 127.0.0.1, and the node's addresses (LocalAddress 127.0.0.1, a test
// multicast group). True when every value was written.
bool WriteLoopbackCloud(const std::string& root, const std::string& cloudName);

// The command words that run a program in a fresh network namespace with its loopback up (the
// program's path and arguments follow); empty when this host cannot make one (the test skips).
std::vector<std::string> PrivateLoopbackWrapper();

}  // namespace testsupport
