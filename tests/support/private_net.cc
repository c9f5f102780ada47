/*
 * Forks a child that moves into new namespaces, runs the check there and sends its text back
 * through a pipe. The parent reads to the end, reaps the child and turns its exit code into a
 * result: the text, a failure description, or nothing when the namespaces were refused. The
 * loopback helpers are meant to be called from within the check.
 */
#include "tests/support/private_net.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"

namespace testsupport {
namespace {

// The child's exit code when the namespaces cannot be made.
constexpr int kNoNamespaces = 125;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Unsharing a user namespace needs a single-threaded process, which a forked child is. _exit skips
// the exit handlers and static destructors inherited from the test program.
[[noreturn]] void RunChild(const std::function<std::string()>& check, int out) {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(kNoNamespaces);
  const std::string result = check();
  const ssize_t ignored = write(out, result.data(), result.size());
  static_cast<void>(ignored);
  _exit(0);
}

bool LoopbackIoctl(const char* name, unsigned long request, ifreq* req) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  std::snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
  return ioctl(fd.Get(), request, req) == 0;
}

}  // namespace

std::optional<std::string> RunInPrivateNetwork(const std::function<std::string()>& check) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  platform::UniqueFd readEnd(fds[0]);
  platform::UniqueFd writeEnd(fds[1]);
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) RunChild(check, writeEnd.Get());
  // The parent's copy of the write end must close first, or ReadAll would never see end of file.
  writeEnd = platform::UniqueFd();
  // Read before waiting: a child whose text overfills the pipe blocks in write until someone
  // reads, so waiting first could hang both.
  const std::string text = ReadAll(readEnd.Get());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaces) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the check's process died with status " + std::to_string(status);
  }
  return text;
}

bool BringLoopbackUp() {
  ifreq req{};
  // The current flags are read first so that setting IFF_UP keeps the others.
  if (!LoopbackIoctl("lo", SIOCGIFFLAGS, &req)) return false;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  return LoopbackIoctl("lo", SIOCSIFFLAGS, &req);
}

bool AddLoopbackAddress(int n, std::array<uint8_t, 4> ip) {
  ifreq req{};
  auto* in = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
  in->sin_family = AF_INET;
  // The bytes are already in network order, so {10, 0, 0, 2} is copied as it stands for 10.0.0.2.
  std::memcpy(&in->sin_addr, ip.data(), ip.size());
  const std::string label = "lo:" + std::to_string(n);
  return LoopbackIoctl(label.c_str(), SIOCSIFADDR, &req);
}

}  // namespace testsupport
