/*
 * Carries heartbeats over one multicast socket. Open must succeed first, since it stores the
 * descriptor and the group that the other two use. Send and Receive never block: a heartbeat that
 * cannot be sent is dropped, and Receive hands on what is queued and returns.
 */
#include "standins/vortan/heartbeat_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "client/sockets.h"
#include "platform/syscall.h"

bool HeartbeatSocket::Open(const HeartbeatConfig& config, std::string* error) {
  platform::UniqueFd fd = OpenMulticastSocket(config.group, config.interface);
  // A TTL of 1 keeps the datagrams on the local network. The loop option lets other sockets on
  // this host hear them, and this node's own come back too, which VortanEngine::Heard ignores.
  const unsigned char ttl = 1;
  const unsigned char loop = 1;
  if (!fd ||
      platform::NoteSysFailure(setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0,
                               "setsockopt(IP_MULTICAST_TTL)") ||
      platform::NoteSysFailure(setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0,
                               "setsockopt(IP_MULTICAST_LOOP)")) {
    const platform::SysFailure& failure = platform::LastSysFailure();
    *error = "heartbeat socket on " + config.interface.ToText() + " for " + config.group.ToText() +
             ": " + failure.call + ": " + std::strerror(failure.err);
    return false;
  }
  // Set only once both options are in place, so a failed Open leaves the members as they were.
  m_fd = std::move(fd);
  m_group = config.group;
  return true;
}

void HeartbeatSocket::Send(const Heartbeat& heartbeat) {
  sockaddr_in to{};
  m_group.ToSocketAddress(reinterpret_cast<sockaddr*>(&to), sizeof to);
  const auto bytes = EncodeHeartbeat(heartbeat);
  sendto(m_fd.Get(), bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

void HeartbeatSocket::Receive(const std::function<void(const Heartbeat&)>& heard) {
  uint8_t datagram[64];
  for (;;) {
    // MSG_TRUNC returns the datagram's full length even when the buffer holds less: 100 bytes give
    // n = 100. The size test below must therefore precede the span, which would otherwise run past
    // the 64 bytes.
    const ssize_t n = recv(m_fd.Get(), datagram, sizeof datagram, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    // An empty queue ends the loop here, as does any other error.
    if (n < 0) return;
    Heartbeat heartbeat;
    if (static_cast<size_t>(n) <= sizeof datagram &&
        DecodeHeartbeat(std::span(datagram, static_cast<size_t>(n)), &heartbeat)) {
      heard(heartbeat);
    }
  }
}
