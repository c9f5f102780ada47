/*
 * Builds both UDP sockets from small helpers that each wrap one system call and note its failure.
 * An opener checks its addresses, creates the descriptor and runs the remaining steps as a
 * short-circuit chain, so the first failure stops the rest. A UniqueFd owns the descriptor
 * throughout, and returning an empty one closes a half-configured socket.
 */
#include "client/sockets.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/assert.h"
#include "platform/syscall.h"

namespace {

// The system decides the time-to-live and the loopback of multicasts: a node hears its own, and
// the receive side drops what it sent itself.

in_addr InAddrOf(const DNetAddr& address) {
  in_addr in{};
  const Ipv4Bytes ip = address.Ip();
  // The bytes are copied unswapped, so they must already be in network order, as in_addr expects.
  std::memcpy(&in, ip.data(), sizeof in);
  return in;
}

void RequireIp(const DNetAddr& address, const char* what) {
  TREVEL_ASSERT_F(address.Ip() != Ipv4Bytes{}, "%s address %s", what, address.ToText().c_str());
}

platform::UniqueFd NewUdpSocket() {
  platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  platform::NoteSysFailure(!fd, "socket");
  return fd;
}

bool Bind(int fd, in_addr ip, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr = ip;
  at.sin_port = htons(port);
  return !platform::NoteSysFailure(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0,
                                   "bind");
}

template <typename T>
bool SetOption(int fd, int level, int option, const T& value, const char* call) {
  return !platform::NoteSysFailure(setsockopt(fd, level, option, &value, sizeof value) != 0, call);
}

bool SendMulticastsFrom(int fd, in_addr local) {
  return SetOption(fd, IPPROTO_IP, IP_MULTICAST_IF, local, "setsockopt(IP_MULTICAST_IF)");
}

bool JoinGroup(int fd, in_addr group, in_addr local) {
  ip_mreq membership{};
  membership.imr_multiaddr = group;
  // A zero address here would let the kernel choose the interface, which is why the opener rejects
  // one beforehand.
  membership.imr_interface = local;
  return SetOption(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, membership, "setsockopt(IP_ADD_MEMBERSHIP)");
}

}  // namespace

platform::UniqueFd OpenServiceSocket(const DNetAddr& local) {
  RequireIp(local, "local");
  platform::UniqueFd fd = NewUdpSocket();
  if (!fd) return fd;
  const in_addr ip = InAddrOf(local);
  if (!Bind(fd.Get(), ip, 0) || !SendMulticastsFrom(fd.Get(), ip)) return {};
  return fd;
}

platform::UniqueFd OpenMulticastSocket(const DNetAddr& group, const DNetAddr& local) {
  RequireIp(group, "group");
  RequireIp(local, "local");
  platform::UniqueFd fd = NewUdpSocket();
  if (!fd) return fd;
  const in_addr groupIp = InAddrOf(group);
  const in_addr localIp = InAddrOf(local);
  const int reuse = 1;
  // SO_REUSEADDR must be set before bind to let sockets share the group's port. The bind takes the
  // wildcard because Linux matches a datagram's destination against the bound address: a socket
  // bound to localIp would miss the group's multicasts.
  if (!SetOption(fd.Get(), SOL_SOCKET, SO_REUSEADDR, reuse, "setsockopt(SO_REUSEADDR)") ||
      !Bind(fd.Get(), in_addr{htonl(INADDR_ANY)}, group.Port()) ||
      !JoinGroup(fd.Get(), groupIp, localIp) || !SendMulticastsFrom(fd.Get(), localIp)) {
    return {};
  }
  return fd;
}
