// Host addresses, the local-address check and the choice of the node's own address: the rules
// over hand-made lists, the configured value through a real registry, and the interface queries
// in a private network whose addresses the test sets.
#include "client/hostaddrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tests/support/machine_root.h"
#include "tests/support/private_net.h"

namespace {

// Checks in three layers how a node finds its own address. Hand-made lists go through
// HostAddressesFrom, IsAmongHostAddresses and ChooseLocalAddress; LocalAddressTest stores a
// configured value in the registry and reads it back through ReadLocalAddress; the last test
// queries interfaces in a private network, where the right answer is known. Comparisons use
// Form(), all 18 bytes, where length and port matter too, and Ip() where only the IPv4 address
// does.
DNetAddr Host(Ipv4Bytes ip) { return DNetAddr::Inet(6, ip, 0); }

TEST(HostAddressesFromTest, NodeFormLoopbackLeftOutThenLimited) {
  const std::vector<Ipv4Bytes> ips = {{127, 0, 0, 1}, {192, 0, 2, 5}, {10, 1, 2, 3}};
  const std::vector<DNetAddr> all = HostAddressesFrom(ips, kAllHostAddresses);
  ASSERT_EQ(all.size(), 2u);
  // Length 6 and family 2 take two bytes each, low byte first; then come two port bytes, the IPv4
  // address and zeros up to 18 bytes.
  const AddrForm first = {6, 0, 2, 0, 0, 0, 192, 0, 2, 5, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(all[0].Form(), first);
  EXPECT_EQ(all[1].Ip(), (Ipv4Bytes{10, 1, 2, 3}));

  const std::vector<DNetAddr> one = HostAddressesFrom(ips, 1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Ip(), (Ipv4Bytes{192, 0, 2, 5}));
  EXPECT_TRUE(HostAddressesFrom(ips, 0).empty());
  // Only 127.0.0.1 itself is left out.
  const std::vector<Ipv4Bytes> other = {{127, 0, 1, 1}};
  EXPECT_EQ(HostAddressesFrom(other, 1).size(), 1u);
}

TEST(IsAmongHostAddressesTest, PassesWhenTheCheckCannotBeMade) {
  const std::vector<DNetAddr> host = {Host({192, 0, 2, 5}), Host({10, 1, 2, 3})};
  struct Case {
    const char* what;
    std::optional<std::vector<DNetAddr>> host;
    DNetAddr address;
    bool local;
  } cases[] = {
      {"list unknown", std::nullopt, Host({10, 9, 9, 9}), true},
      {"list empty", std::vector<DNetAddr>{}, Host({10, 9, 9, 9}), true},
      {"second, other port", host, DNetAddr::Inet(14, {10, 1, 2, 3}, 7358), true},
      {"not there", host, Host({10, 1, 2, 4}), false},
      {"no address", host, DNetAddr(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAmongHostAddresses(c.address, c.host), c.local) << c.what;
  }
}

// An unusable configured value counts as a failure only when it was asked for: the host's first
// address is still delivered, but the result is false. With useConfigured false the same setting
// gives true.
TEST(ChooseLocalAddressTest, ConfiguredHostOrNothing) {
  const DNetAddr configured = DNetAddr::Inet(14, {192, 0, 2, 9}, 0);
  // The flag tells an unusable value from a missing one, since neither has a form.
  const LocalSetting valid{configured.Form(), false};
  const LocalSetting invalid{std::nullopt, true};
  const LocalSetting missing{std::nullopt, false};
  const std::vector<DNetAddr> host = {Host({192, 0, 2, 5})};
  const std::vector<DNetAddr> none;
  struct Case {
    const char* what;
    LocalSetting setting;
    bool useConfigured;
    std::optional<std::vector<DNetAddr>> host;
    bool ok;
    DNetAddr expected;
  } cases[] = {
      {"configured wins", valid, true, host, true, configured},
      {"configured wins without host addresses", valid, true, std::nullopt, true, configured},
      {"configured ignored", valid, false, host, true, host[0]},
      {"missing value: host", missing, true, host, true, host[0]},
      {"unusable value: host, but false", invalid, true, host, false, host[0]},
      {"unusable value ignored", invalid, false, host, true, host[0]},
      {"no host address", missing, true, none, false, DNetAddr()},
      {"host list unknown", missing, false, std::nullopt, false, DNetAddr()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DNetAddr out = Host({1, 1, 1, 1});
    EXPECT_EQ(ChooseLocalAddress(c.setting, c.useConfigured, c.host, &out), c.ok);
    EXPECT_EQ(out.Form(), c.expected.Form());
  }
}

class LocalAddressTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }

  void StoreLocalAddress(const DNetAddr& addr) {
    testsupport::StoreConmanParam("LocalAddress", platform::kRegBinary, addr.Form().data(),
                                  static_cast<uint32_t>(addr.Form().size()));
  }
  // The expected address comes from the machine running the test. It is null when the query fails
  // or finds no address, so the tests hold there too.
  static DNetAddr HostFirst() {
    const std::optional<std::vector<DNetAddr>> host = ListHostAddresses(1);
    return host && !host->empty() ? host->front() : DNetAddr();
  }
};

TEST_F(LocalAddressTest, AValidConfiguredAddressWinsOnlyWhenAskedFor) {
  const DNetAddr configured = DNetAddr::Inet(14, {192, 0, 2, 9}, 0);
  StoreLocalAddress(configured);
  DNetAddr out;
  EXPECT_TRUE(ReadLocalAddress(&out, true));
  EXPECT_EQ(out.Form(), configured.Form());
  // The configured value is still stored, but the result now depends on the host alone: true
  // exactly when it has an address.
  EXPECT_EQ(ReadLocalAddress(&out, false), !HostFirst().IsNull());
  EXPECT_EQ(out.Form(), HostFirst().Form());
}

TEST_F(LocalAddressTest, AConfiguredGroupAddressIsRefusedAndTheHostsIsGiven) {
  StoreLocalAddress(DNetAddr::Inet(14, {231, 1, 1, 1}, 7358));
  DNetAddr out;
  EXPECT_FALSE(ReadLocalAddress(&out, true));
  EXPECT_EQ(out.Form(), HostFirst().Form());
}

TEST(HostAddressPrivateNetworkTest, OnlyTheLoopbackMeansNoLocalAddress) {
  // The body reports by text: an empty string means success, and no value at all means that the
  // private network could not be set up.
  const std::optional<std::string> failure = testsupport::RunInPrivateNetwork([]() -> std::string {
    if (!testsupport::BringLoopbackUp()) return "cannot bring the loopback up";
    std::optional<std::vector<DNetAddr>> host = ListHostAddresses();
    // The query itself must succeed here; the list is known and empty, not unknown.
    if (!host || !host->empty()) return "127.0.0.1 listed";
    DNetAddr out = Host({1, 1, 1, 1});
    if (ReadLocalAddress(&out, false) || !out.IsNull()) return "a local address from 127.0.0.1";
    if (!IsLocalAddress(Host({10, 9, 9, 9}))) return "no host addresses, yet not local";

    if (!testsupport::AddLoopbackAddress(1, {192, 0, 2, 5})) return "cannot add an address";
    if (!testsupport::AddLoopbackAddress(2, {192, 0, 2, 6})) return "cannot add an address";
    host = ListHostAddresses();
    if (!host || host->size() != 2) return "not two host addresses";
    if (!ReadLocalAddress(&out, false)) return "no local address";
    // Of the two addresses, the one added first is chosen.
    if (out.Form() != Host({192, 0, 2, 5}).Form()) return "local address " + out.ToText();
    if (!IsLocalAddress(DNetAddr::Inet(6, {192, 0, 2, 6}, 7358))) return ".6 not local";
    if (IsLocalAddress(Host({192, 0, 2, 7}))) return ".7 local";
    return "";
  });
  // The skip returns from the test, so the line below reads failure only when it holds a value.
  if (!failure) GTEST_SKIP() << "no user and network namespaces here";
  EXPECT_EQ(*failure, "");
}

}  // namespace
