// A small disk for one check: the check runs in a child process inside a new user and mount
// namespace, where a tmpfs of a given size is mounted over a folder, so that the check can fill
// that disk to the last byte without touching the host's disks.
// Owned by the test's thread; the child is single-threaded.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Runs `check` with a tmpfs of `size` (as mount takes it: "256k") over `folder`, which exists;
// what `check` returned ("" for success, else what went wrong), or how the child died. Nothing
// when namespaces or the mount cannot be made on this host (the caller skips).
std::optional<std::string> RunOnSmallDisk(const std::string& folder, const std::string& size,
                                          const std::function<std::string()>& check);

// Writes the file `path` until its disk has no room left, not even for a byte; false when the
// file could not be made.
bool FillDisk(const std::string& path);

}  // namespace testsupport
