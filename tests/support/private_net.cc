/*
 * Runs a check in new user and network namespaces and offers it ioctls that configure the
 * loopback. Both helpers act on the calling process's own network namespace, so outside the check
 * they would address the host's interface.
 */
#include "tests/support/private_net.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "platform/unique_fd.h"
#include "tests/support/namespaced_child.h"

namespace testsupport {
namespace {

bool LoopbackIoctl(const char* name, unsigned long request, ifreq* req) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  std::snprintf(req->ifr_name, sizeof req->ifr_name, "%s", name);
  return ioctl(fd.Get(), request, req) == 0;
}

}  // namespace

std::optional<std::string> RunInPrivateNetwork(const std::function<std::string()>& check) {
  return RunInNewNamespaces(
      CLONE_NEWUSER | CLONE_NEWNET, [] { return true; }, check);
}

bool BringLoopbackUp() {
  ifreq req{};
  // The flags are read first because the set request carries the whole flag word, and the others
  // must survive.
  if (!LoopbackIoctl("lo", SIOCGIFFLAGS, &req)) return false;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  return LoopbackIoctl("lo", SIOCSIFFLAGS, &req);
}

bool AddLoopbackAddress(int n, std::array<uint8_t, 4> ip) {
  ifreq req{};
  auto* in = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
  in->sin_family = AF_INET;
  std::memcpy(&in->sin_addr, ip.data(), ip.size());
  // For n = 2 the label is lo:2, an alias beside the address of lo itself.
  const std::string label = "lo:" + std::to_string(n);
  return LoopbackIoctl(label.c_str(), SIOCSIFADDR, &req);
}

}  // namespace testsupport
