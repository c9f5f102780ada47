// A private network for one check: the check runs in a child process inside a new user and
// network namespace, whose only interface is its own loopback (down and without addresses until
// the check brings it up), so nothing it does can reach the host's interfaces.
// Owned by the test's thread; the child is single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Runs `check` in the private network and returns what it returned ("" for success, else what
// went wrong), or a description of how the child died. Nothing when namespaces cannot be made
// on this host (the caller skips).
std::optional<std::string> RunInPrivateNetwork(const std::function<std::string()>& check);

// Inside the private network: sets the loopback interface up (it then has 127.0.0.1).
bool BringLoopbackUp();
// Inside the private network: adds `ip` to the loopback interface under the label "lo:<n>".
bool AddLoopbackAddress(int n, std::array<uint8_t, 4> ip);

}  // namespace testsupport
