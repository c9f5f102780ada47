#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/namespaced_child.h"

namespace testsupport {
namespace {

bool WriteText(const char* path, const std::string& text) {
  platform::UniqueFd fd(open(path, O_WRONLY | O_CLOEXEC));
  return fd && write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Inside the new user namespace the caller's own user and group are root, so that the files it
// makes on the tmpfs have owners the kernel can record.
bool MapCaller(uid_t uid, gid_t gid) {
  return WriteText("/proc/self/setgroups", "deny") &&
         WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// Writes `chunk` bytes at a time until a write is refused or falls short.
void WriteUntilFull(int fd, size_t chunk) {
  const std::vector<char> zeros(chunk, 0);
  while (write(fd, zeros.data(), chunk) == static_cast<ssize_t>(chunk)) {
  }
}

}  // namespace

std::optional<std::string> RunOnSmallDisk(const std::string& folder, const std::string& size,
                                          const std::function<std::string()>& check) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  const std::string options = "size=" + size;
  return RunInNewNamespaces(
      CLONE_NEWUSER | CLONE_NEWNS,
      [&] {
        return MapCaller(uid, gid) &&
               mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
      },
      check);
}

// Large writes first, then smaller ones into what is left of the last pages.
bool FillDisk(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  for (size_t chunk : {size_t{1} << 16, size_t{1} << 12, size_t{1}})
    WriteUntilFull(fd.Get(), chunk);
  return true;
}

}  // namespace testsupport
