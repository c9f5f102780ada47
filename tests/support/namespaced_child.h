// A check that runs in a child process inside namespaces of its own (a private network, a disk of
// its own), so that what it does to them cannot reach the host's. The child reports back through
// a pipe what the check returned.
// Owned by the test's thread; the child is single-threaded.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Forks a child that enters new namespaces (`flags` as unshare(2) takes them), runs `enter` there
// and then `check`. Returns what `check` returned ("" for success, else what went wrong), or a
// description of how the child died; nothing when the namespaces cannot be made or entered on
// this host (`enter` returned false: the caller skips).
std::optional<std::string> RunInNewNamespaces(int flags, const std::function<bool()>& enter,
                                              const std::function<std::string()>& check);

}  // namespace testsupport
