// The service and multicast sockets on the loopback interface only: a test group of the
// administratively scoped range joined on 127.0.0.1, and every datagram sent with a time-to-live
// of 0, so nothing can leave the host. Binding, the options each socket carries, delivery of
// multicast and unicast datagrams, two nodes' multicast sockets on one port, and the failures.
#include "client/sockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/syscall.h"
#include "tests/support/fd_limit.h"

namespace {

constexpr Ipv4Bytes kLoopback = {127, 0, 0, 1};
constexpr Ipv4Bytes kTestGroup = {239, 255, 73, 58};
// A documentation address that no interface of the host has.
constexpr Ipv4Bytes kForeign = {198, 51, 100, 77};
constexpr int kLongWaitMs = 60'000;

DNetAddr Local() { return DNetAddr::Inet(6, kLoopback, 0); }

DNetAddr BoundAddress(int fd) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  return DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&at), length);
}

Ipv4Bytes MulticastInterface(int fd) {
  in_addr in{};
  socklen_t length = sizeof in;
  EXPECT_EQ(getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &in, &length), 0);
  Ipv4Bytes ip;
  std::memcpy(ip.data(), &in, ip.size());
  return ip;
}

// The sender's datagrams stay on this host whatever happens to the interface choice.
void KeepOnHost(int fd) {
  const int ttl = 0;
  ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
  ASSERT_EQ(MulticastInterface(fd), kLoopback);
}

void SendTo(int fd, const DNetAddr& to, const std::string& payload) {
  sockaddr_in at;
  to.ToSocketAddress(reinterpret_cast<sockaddr*>(&at), sizeof at);
  ASSERT_EQ(sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&at),
                   sizeof at),
            static_cast<ssize_t>(payload.size()));
}

struct Received {
  std::string payload;
  DNetAddr from;
};

Received Receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kLongWaitMs) != 1) return {};
  char buffer[256];
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const ssize_t n =
      recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  if (n < 0) return {};
  return {std::string(buffer, static_cast<size_t>(n)),
          DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&from), length)};
}

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_service = OpenServiceSocket(Local());
    ASSERT_TRUE(m_service) << platform::LastSysFailure().call;
    KeepOnHost(m_service.Get());
    // Port 0: the system picks a free group port for this test.
    m_multicast = OpenMulticastSocket(DNetAddr::Inet(6, kTestGroup, 0), Local());
    ASSERT_TRUE(m_multicast) << platform::LastSysFailure().call;
    m_group = DNetAddr::Inet(6, kTestGroup, BoundAddress(m_multicast.Get()).Port());
  }

  platform::UniqueFd m_service;
  platform::UniqueFd m_multicast;
  DNetAddr m_group;
};

TEST_F(SocketsTest, ServiceSocketIsBoundToTheLocalAddressOnASystemPort) {
  const DNetAddr bound = BoundAddress(m_service.Get());
  EXPECT_EQ(bound.Ip(), kLoopback);
  EXPECT_NE(bound.Port(), 0);
  EXPECT_EQ(MulticastInterface(m_service.Get()), kLoopback);
}

TEST_F(SocketsTest, MulticastSocketListensOnTheWildcardWithTheGroupsPort) {
  const DNetAddr bound = BoundAddress(m_multicast.Get());
  EXPECT_EQ(bound.Ip(), (Ipv4Bytes{0, 0, 0, 0}));
  EXPECT_NE(bound.Port(), 0);
  EXPECT_EQ(MulticastInterface(m_multicast.Get()), kLoopback);
  int reuse = 0;
  socklen_t length = sizeof reuse;
  ASSERT_EQ(getsockopt(m_multicast.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
  EXPECT_EQ(reuse, 1);
}

TEST_F(SocketsTest, GroupAndUnicastDatagramsArriveWithTheServiceSocketAsSource) {
  const DNetAddr service = BoundAddress(m_service.Get());
  SendTo(m_service.Get(), m_group, "to the group");
  Received got = Receive(m_multicast.Get());
  EXPECT_EQ(got.payload, "to the group");
  EXPECT_EQ(got.from.Form(), service.Form());

  SendTo(m_service.Get(), DNetAddr::Inet(6, kLoopback, m_group.Port()), "to the port");
  got = Receive(m_multicast.Get());
  EXPECT_EQ(got.payload, "to the port");

  // The reply goes back to the source the receiver saw.
  SendTo(m_multicast.Get(), service, "reply");
  got = Receive(m_service.Get());
  EXPECT_EQ(got.payload, "reply");
}

TEST_F(SocketsTest, TwoNodesOnOneHostShareTheGroupPort) {
  platform::UniqueFd second = OpenMulticastSocket(m_group, Local());
  ASSERT_TRUE(second) << platform::LastSysFailure().call;
  SendTo(m_service.Get(), m_group, "both");
  EXPECT_EQ(Receive(m_multicast.Get()).payload, "both");
  EXPECT_EQ(Receive(second.Get()).payload, "both");
}

TEST(SocketFailureTest, KeepsTheFailingCallAndItsError) {
  const DNetAddr foreign = DNetAddr::Inet(6, kForeign, 0);
  EXPECT_FALSE(OpenServiceSocket(foreign));
  EXPECT_STREQ(platform::LastSysFailure().call, "bind");
  EXPECT_EQ(platform::LastSysFailure().err, EADDRNOTAVAIL);

  EXPECT_FALSE(OpenMulticastSocket(DNetAddr::Inet(6, kTestGroup, 0), foreign));
  EXPECT_STREQ(platform::LastSysFailure().call, "setsockopt(IP_ADD_MEMBERSHIP)");

  // A unicast address is no group to join.
  EXPECT_FALSE(OpenMulticastSocket(DNetAddr::Inet(6, {10, 1, 2, 3}, 0), Local()));
  EXPECT_STREQ(platform::LastSysFailure().call, "setsockopt(IP_ADD_MEMBERSHIP)");
  EXPECT_EQ(platform::LastSysFailure().err, EINVAL);

  testsupport::NoNewFds noFds;
  EXPECT_FALSE(OpenServiceSocket(Local()));
  EXPECT_STREQ(platform::LastSysFailure().call, "socket");
  EXPECT_EQ(platform::LastSysFailure().err, EMFILE);
}

TEST(SocketDeathTest, ZeroAddressesAreProgramErrors) {
  const DNetAddr zero = DNetAddr::Inet(6, {0, 0, 0, 0}, 0);
  EXPECT_DEATH(OpenServiceSocket(zero), "local address 0.0.0.0:0");
  EXPECT_DEATH(OpenMulticastSocket(zero, Local()), "group address 0.0.0.0:0");
  EXPECT_DEATH(OpenMulticastSocket(DNetAddr::Inet(6, kTestGroup, 0), zero), "local address");
}

}  // namespace
