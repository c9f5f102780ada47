// The choice of the adapter address over hand-made interface lists, and the interface queries
// against this host (each link's address as the kernel shows it in sysfs) and against a private
// network whose addresses the test sets.
#include "platform/net.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/private_net.h"

namespace platform {
namespace {

// Builds an interface entry by hand, with the length taken from the bytes given. They must fit
// into the fixed array of LinkEntry, as the copy does not check; the longest address used here has
// 8 bytes.
LinkEntry Link(const char* name, std::vector<uint8_t> addr, bool loopback = false) {
  LinkEntry link;
  link.name = name;
  link.loopback = loopback;
  link.length = addr.size();
  std::copy(addr.begin(), addr.end(), link.addr.begin());
  return link;
}

// An entry is passed over when it is the loopback, when its address is not 6 bytes long, when it
// is all zero, or when it is exactly DEST followed by two zero bytes. The first entry left wins.
// With a last byte of 1 instead of 0, the DEST address counts as a real one.
TEST(ChooseAdapterAddressTest, FirstUsableInListOrder) {
  const std::vector<uint8_t> mac1 = {0x02, 0xfc, 0, 0, 0, 1};
  const std::vector<uint8_t> mac2 = {0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33};
  struct Case {
    const char* what;
    std::vector<LinkEntry> links;
    std::optional<HwAddr> expected;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"first wins", {Link("a", mac1), Link("b", mac2)}, HwAddr{0x02, 0xfc, 0, 0, 0, 1}},
      {"loopback skipped", {Link("lo", mac2, true), Link("b", mac1)},
       HwAddr{0x02, 0xfc, 0, 0, 0, 1}},
      {"all zero skipped", {Link("a", {0, 0, 0, 0, 0, 0}), Link("b", mac2)},
       HwAddr{0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33}},
      {"DEST skipped", {Link("a", {'D', 'E', 'S', 'T', 0, 0}), Link("b", mac2)},
       HwAddr{0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33}},
      {"only DEST", {Link("a", {'D', 'E', 'S', 'T', 0, 0})}, std::nullopt},
      {"DEST with other tail is an address", {Link("a", {'D', 'E', 'S', 'T', 0, 1})},
       HwAddr{'D', 'E', 'S', 'T', 0, 1}},
      {"other lengths skipped", {Link("tun", {}), Link("ip6gre", {1, 2, 3, 4}),
                                 Link("ib", {1, 2, 3, 4, 5, 6, 7, 8}), Link("b", mac1)},
       HwAddr{0x02, 0xfc, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseAdapterAddress(c.links), c.expected) << c.what;
}

// Gives an empty string when the interface has no such file, because getline then leaves the text
// untouched.
std::string SysfsAddress(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/address");
  std::string text;
  std::getline(in, text);
  return text;
}

// Writes the address the way sysfs does, in lower-case hex pairs joined by colons: 0x02, 0xfc
// becomes 02:fc.
std::string Text(const LinkEntry& link) {
  std::string text;
  // Room for a colon, two digits and the terminating zero.
  char hex[4];
  for (size_t i = 0; i < link.length; ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", link.addr[i]);
    text += hex;
  }
  return text;
}

TEST(ListLinksTest, AddressesAreThoseTheKernelShows) {
  const std::optional<std::vector<LinkEntry>> links = ListLinks();
  ASSERT_TRUE(links.has_value());
  for (const LinkEntry& link : *links) {
    // Links with other address lengths, such as tunnels, are left out of the comparison.
    if (link.length != 6) continue;
    const std::string shown = SysfsAddress(link.name);
    if (shown.empty()) continue;  // the interface went away meanwhile
    EXPECT_EQ(Text(link), shown) << link.name;
  }
}

TEST(PrivateNetworkTest, AddressesAppearAsTheNetworkIsSetUp) {
  // The body reports the first step that went wrong as text, and an empty string means that it
  // passed. No result at all means that the private network could not be made, and the test is
  // skipped.
  const std::optional<std::string> failure = testsupport::RunInPrivateNetwork([]() -> std::string {
    if (QueryAdapterAddress()) return "an adapter address with only the loopback";
    std::optional<std::vector<Ipv4Addr>> ips = ListIpv4Addresses();
    // An empty list is the right answer here, while a missing one means that the query itself
    // failed.
    if (!ips || !ips->empty()) return "addresses before the loopback is up";
    if (!testsupport::BringLoopbackUp()) return "cannot bring the loopback up";
    if (!testsupport::AddLoopbackAddress(1, {192, 0, 2, 5})) return "cannot add an address";
    ips = ListIpv4Addresses();
    // The order matters too: the loopback's own address comes before the one added to it.
    const std::vector<Ipv4Addr> expected = {{127, 0, 0, 1}, {192, 0, 2, 5}};
    if (!ips || *ips != expected) return "not 127.0.0.1 then 192.0.2.5";
    return "";
  });
  if (!failure) GTEST_SKIP() << "no user and network namespaces here";
  EXPECT_EQ(*failure, "");
}

}  // namespace
}  // namespace platform
