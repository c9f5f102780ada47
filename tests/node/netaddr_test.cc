// The network address: its 18 bytes, the conversions from and to socket addresses, the cloud's
// equality (IPv4 address alone for the internet family) and the printed form.
#include "node/netaddr.h"

#include <netinet/in.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Port and address end up in network order in memory: htons turns the port, and the four address
// bytes are copied as given. Value initialisation keeps sin_zero at zero.
sockaddr_in Inet(Ipv4Bytes ip, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  std::memcpy(&in.sin_addr, ip.data(), 4);
  return in;
}

// A shorter length makes the conversion see a truncated socket address, while the memory behind
// the pointer stays whole.
DNetAddr FromInet(const sockaddr_in& in, socklen_t length = sizeof(sockaddr_in)) {
  return DNetAddr::FromSocketAddress(reinterpret_cast<const sockaddr*>(&in), length);
}

TEST(DNetAddrTest, FromADatagramSourceHoldsPortAndAddressInNetworkOrder) {
  const DNetAddr addr = FromInet(Inet({10, 1, 2, 3}, 7358));
  // The length and family come first as little-endian 16-bit words, 6 and 2. Port 7358 is 0x1CBE
  // and keeps its network order, then come four address bytes and eight zeros.
  const AddrForm bytes = {6, 0, 2, 0, 0x1C, 0xBE, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(addr.Form(), bytes);
  EXPECT_EQ(addr.Length(), 6);
  EXPECT_EQ(addr.Family(), kAddrFamilyInet);
  EXPECT_EQ(addr.Port(), 7358);
  EXPECT_EQ(addr.Ip(), (Ipv4Bytes{10, 1, 2, 3}));
  EXPECT_EQ(addr.ToText(), "10.1.2.3:7358");
  EXPECT_TRUE(addr.IsValidNodeAddr());
  // This would hold for a different port too; the port is proved by the form and Port() above.
  EXPECT_EQ(addr, DNetAddr::Inet(6, {10, 1, 2, 3}, 7358));
}

TEST(DNetAddrTest, SocketAddressLengthsAreCutAsListed) {
  const sockaddr_in in = Inet({192, 0, 2, 9}, 1);
  struct Case {
    socklen_t length;
    // The expected length is the socket length less the two family bytes, capped at 6 for the
    // internet family: 3 gives 1, 8 gives 6, and 16 still gives 6.
    uint16_t expectedLength;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}, {7, 5}, {8, 6}, {16, 6}};
  for (const Case& c : cases) {
    const DNetAddr addr = FromInet(in, c.length);
    EXPECT_EQ(addr.Length(), c.expectedLength) << c.length;
    if (c.expectedLength == 0) {
      // Without a data byte the family is dropped as well, so length 2 gives the same all-zero
      // form as length 0.
      EXPECT_EQ(addr.Form(), AddrForm{}) << c.length;
    }
  }

  // Another family keeps up to 14 data bytes.
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, "abcdefghijklmnopq", 17);
  const DNetAddr local = DNetAddr::FromSocketAddress(reinterpret_cast<const sockaddr*>(&un),
                                                     sizeof un);
  EXPECT_EQ(local.Family(), AF_UNIX);
  EXPECT_EQ(local.Length(), 14);
  EXPECT_EQ(std::vector<uint8_t>(local.Data().begin(), local.Data().end()),
            std::vector<uint8_t>(un.sun_path, un.sun_path + 14));
  EXPECT_FALSE(local.IsValidNodeAddr());
}

TEST(DNetAddrTest, ToSocketAddressZeroFillsAndRoundTrips) {
  const DNetAddr addr = DNetAddr::Inet(14, {231, 1, 1, 1}, 7358);
  sockaddr_in out;
  // The 0xAB fill exposes every byte the conversion leaves untouched; otherwise sin_zero could
  // pass on memory that was zero by chance.
  std::memset(&out, 0xAB, sizeof out);
  addr.ToSocketAddress(reinterpret_cast<sockaddr*>(&out), sizeof out);
  EXPECT_EQ(out.sin_family, AF_INET);
  EXPECT_EQ(ntohs(out.sin_port), 7358);
  EXPECT_EQ(std::memcmp(&out.sin_addr, "\xe7\x01\x01\x01", 4), 0);
  for (uint8_t b : out.sin_zero) EXPECT_EQ(b, 0);
  // The way back gives length 6, not the 14 it began with. Forms are compared because equality
  // would ignore both length and port.
  EXPECT_EQ(FromInet(out).Form(), DNetAddr::Inet(6, {231, 1, 1, 1}, 7358).Form());

  // A buffer smaller than the data takes only what fits after the family.
  uint8_t small[5];
  std::memset(small, 0xAB, sizeof small);
  addr.ToSocketAddress(reinterpret_cast<sockaddr*>(small), sizeof small);
  // Two family bytes, the port as 0x1C, 0xBE, and 231, the first address byte: 2 + 3 bytes fill
  // the buffer.
  const uint8_t expected[5] = {2, 0, 0x1C, 0xBE, 231};
  EXPECT_EQ(std::memcmp(small, expected, sizeof small), 0);
}

TEST(DNetAddrTest, Equality) {
  const uint8_t abc[] = {1, 2, 3};
  const uint8_t abd[] = {1, 2, 4};
  const uint8_t abcd[] = {1, 2, 3, 4};
  // In the "families differ" row both sides begin with data bytes 1, 2, since port 0x0102 is
  // stored as 01 02, so a match on leading data alone would be wrong.
  struct Case {
    const char* what;
    DNetAddr a;
    DNetAddr b;
    bool equal;
  } cases[] = {
      {"ports differ", DNetAddr::Inet(6, {10, 1, 2, 3}, 1), DNetAddr::Inet(14, {10, 1, 2, 3}, 2),
       true},
      {"addresses differ", DNetAddr::Inet(6, {10, 1, 2, 3}, 1),
       DNetAddr::Inet(6, {10, 1, 2, 4}, 1), false},
      {"families differ", DNetAddr::Inet(6, {0, 0, 1, 2}, 0x0102),
       DNetAddr::FromFamilyAndData(23, std::span<const uint8_t>(abcd).first(2)), false},
      {"other family, same data", DNetAddr::FromFamilyAndData(23, abc),
       DNetAddr::FromFamilyAndData(23, abc), true},
      {"other family, different data", DNetAddr::FromFamilyAndData(23, abc),
       DNetAddr::FromFamilyAndData(23, abd), false},
      {"other family, different length", DNetAddr::FromFamilyAndData(23, abc),
       DNetAddr::FromFamilyAndData(23, abcd), false},
      {"both empty", DNetAddr(), DNetAddr(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    // Both orders are tried, so a comparison that looks at only one side's family or length is
    // caught.
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
}

TEST(DNetAddrTest, TextAndValidity) {
  const uint8_t data[] = {0x01, 0x02, 0xab};
  struct Case {
    DNetAddr addr;
    const char* text;
    bool validNode;
  } cases[] = {
      {DNetAddr::Inet(6, {10, 1, 2, 3}, 7358), "10.1.2.3:7358", true},
      {DNetAddr::Inet(14, {10, 1, 2, 3}, 0), "10.1.2.3:0", true},
      {DNetAddr::Inet(5, {10, 1, 2, 3}, 1), "10.1.2.3:1", false},
      {DNetAddr::Inet(15, {10, 1, 2, 3}, 1), "10.1.2.3:1", false},
      {DNetAddr::FromFamilyAndData(23, data), "#0102ab", false},
      {DNetAddr(AddrForm{16, 0, 23, 0, 1}), "???", false},
      {DNetAddr(), "<null>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.addr.ToText(), c.text);
    EXPECT_EQ(c.addr.IsValidNodeAddr(), c.validNode) << c.text;
  }
  EXPECT_TRUE(DNetAddr().IsNull());
  EXPECT_FALSE(DNetAddr::Inet(6, {0, 0, 0, 0}, 0).IsNull());
  // Multicast first bytes run from 224 to 239, so 239 and 240 lie on either side of the upper end.
  EXPECT_TRUE(DNetAddr::Inet(6, {239, 1, 2, 3}, 0).IsMulticast());
  EXPECT_FALSE(DNetAddr::Inet(6, {240, 1, 2, 3}, 0).IsMulticast());
}

TEST(DNetAddrDeathTest, DataLongerThanTheFormIsAProgramError) {
  // Fifteen bytes are one more than fits. The death test runs the call in a child process and
  // matches the pattern against its error output.
  const uint8_t data[15] = {};
  EXPECT_DEATH(DNetAddr::FromFamilyAndData(23, data), "length=15");
}

}  // namespace
