/*
 * Gives the messaging tests a real UDP endpoint on the loopback interface. Construction opens the
 * socket, binds it, joins the group if one is given, and records the unicast address that others
 * can send to. Raw datagrams pass through unchanged, while the message overloads finish a message
 * before sending and validate it after receiving. Setup errors are recorded as test failures
 * without stopping the test, and a receive that brings nothing usable returns an empty optional.
 */
#include "tests/messaging/loopback_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>

namespace testmsg {
namespace {

in_addr InAddr(Ipv4Bytes ip) {
  in_addr in{};
  std::memcpy(&in, ip.data(), sizeof in);
  return in;
}

template <typename T>
void SetOption(int fd, int level, int option, const T& value) {
  EXPECT_EQ(setsockopt(fd, level, option, &value, sizeof value), 0) << option;
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::optional<DNetAddr> group) : m_fd(OpenSocket()) {
  // Has to come before the bind to have any effect; it lets several sockets share the group's
  // port.
  if (group) SetOption(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1);
  const uint16_t port = Bind(group ? Ipv4Bytes{} : kLoopback, group ? group->Port() : 0);
  if (group) {
    const ip_mreq membership{InAddr(group->Ip()), InAddr(kLoopback)};
    SetOption(m_fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, membership);
  }
  m_address = LoopbackAddr(port);
}

LoopbackPeer::LoopbackPeer(Ipv4Bytes ip) : m_fd(OpenSocket()) {
  m_address = DNetAddr::Inet(6, ip, Bind(ip, 0));
}

// Multicasts leave by the loopback interface only, and go no further.
platform::UniqueFd LoopbackPeer::OpenSocket() {
  platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  EXPECT_TRUE(fd);
  SetOption(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, InAddr(kLoopback));
  SetOption(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, 0);
  return fd;
}

uint16_t LoopbackPeer::Bind(Ipv4Bytes ip, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr = InAddr(ip);
  at.sin_port = htons(port);
  EXPECT_EQ(bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Reads back the port the kernel chose when 0 was asked for.
  socklen_t length = sizeof at;
  EXPECT_EQ(getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&at), &length), 0);
  return ntohs(at.sin_port);
}

void LoopbackPeer::Send(std::span<const uint8_t> datagram, const DNetAddr& to) {
  sockaddr_in at{};
  to.ToSocketAddress(reinterpret_cast<sockaddr*>(&at), sizeof at);
  EXPECT_EQ(sendto(m_fd.Get(), datagram.data(), datagram.size(), 0,
                   reinterpret_cast<sockaddr*>(&at), sizeof at),
            static_cast<ssize_t>(datagram.size()));
}

void LoopbackPeer::Send(DConmanMsg& message, const DNetAddr& to) {
  const std::span<const uint8_t> datagram = message.Finish();
  // An empty span means the message could not be finished; nothing is sent then.
  ASSERT_FALSE(datagram.empty()) << "status " << message.Status();
  Send(datagram, to);
}

std::optional<std::vector<uint8_t>> LoopbackPeer::ReceiveBytes(std::chrono::milliseconds deadline,
                                                               DNetAddr* from) {
  pollfd p{m_fd.Get(), POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(deadline.count())) != 1) return std::nullopt;
  // Larger than any UDP payload, so a datagram is never cut short.
  std::vector<uint8_t> bytes(0x10000);
  sockaddr_in source{};
  socklen_t length = sizeof source;
  const ssize_t n = recvfrom(m_fd.Get(), bytes.data(), bytes.size(), 0,
                             reinterpret_cast<sockaddr*>(&source), &length);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(n));
  if (from) *from = DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&source), length);
  return bytes;
}

std::optional<DConmanMsg> LoopbackPeer::Receive(std::chrono::milliseconds deadline,
                                                DNetAddr* from) {
  const std::optional<std::vector<uint8_t>> bytes = ReceiveBytes(deadline, from);
  // The upper limit keeps the 16-bit length below from wrapping.
  if (!bytes || bytes->size() > 0xFFFF || bytes->size() < 4) return std::nullopt;
  DConmanMsg message = DConmanMsg::Receive(static_cast<uint16_t>(bytes->size()));
  std::memcpy(message.ReceiveBuffer().data(), bytes->data(), bytes->size());
  // A malformed datagram looks like a timeout to the caller, so loops that read until empty stop
  // at it.
  if (!message.ValidateReceivedMessage(bytes->size())) return std::nullopt;
  return message;
}

DConmanMsg TestMessage(uint16_t tag, uint32_t sequence, DClid sender, const char* cloud,
                       uint16_t capacity) {
  DConmanMsg message = DConmanMsg::Transmit(capacity, tag, sender, sequence);
  // A null cloud leaves the element out. The message is returned unfinished, so callers must
  // finish or send it.
  if (cloud != nullptr) message.AppendString(ELEM_CLOUD_NAME, cloud);
  return message;
}

}  // namespace testmsg
