// Where the engine stand-in's heartbeat goes: only the settings are read here; nothing is sent.
#include "standins/vortan/vortan_params.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/hostaddrs.h"
#include "common/regkey.h"
#include "platform/registry.h"
#include "tests/support/machine_root.h"

namespace {

// The registry is emptied before each test, so a test sees only the settings it writes itself.
class HeartbeatConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }

  static void SetInterface(const char* text) {
    // RK_CREATE is needed here because SetUp has just emptied the registry.
    CLRegKey key(kVortanParamsKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    ASSERT_TRUE(key.WriteString("HeartbeatInterface", text));
  }
  static void SetLocalAddress(Ipv4Bytes ip) {
    // The stored address carries port 7358, while the tests expect port 0: the heartbeat takes
    // over the IP of the node's address but not its port.
    const DNetAddr addr = DNetAddr::Inet(6, ip, 7358);
    testsupport::StoreConmanParam("LocalAddress", platform::kRegBinary, addr.Form().data(),
                                  static_cast<uint32_t>(addr.Form().size()));
  }
  static std::string Interface() {
    HeartbeatConfig config;
    std::string error;
    // A refusal comes back as text too, so one string comparison covers both outcomes.
    if (!ReadHeartbeatConfig(&config, &error)) return "refused: " + error;
    return config.interface.ToText();
  }
};

TEST_F(HeartbeatConfigTest, TheHeartbeatFollowsTheNodesAddressUnlessAnInterfaceIsSet) {
  SetLocalAddress({192, 0, 2, 7});
  EXPECT_EQ(Interface(), DNetAddr::Inet(6, {192, 0, 2, 7}, 0).ToText())
      << "cairnd's LocalAddress, so two machines set up as one cloud hear each other";
  SetInterface("127.0.0.1");
  EXPECT_EQ(Interface(), DNetAddr::Inet(6, {127, 0, 0, 1}, 0).ToText()) << "the override wins";
  SetInterface("0.0.0.0");
  // rfind with position 0 can only match at the start, which makes this a prefix test.
  EXPECT_EQ(Interface().rfind("refused: ", 0), 0u) << "an unusable override is not replaced";
}

TEST_F(HeartbeatConfigTest, WithoutSettingsTheHostsAddressCairndBindsIsTaken) {
  DNetAddr node;
  // The host's address differs between machines, so the expectation is computed, with loopback
  // when no address is found.
  const Ipv4Bytes expected = ReadLocalAddress(&node, true) ? node.Ip() : Ipv4Bytes{127, 0, 0, 1};
  EXPECT_EQ(Interface(), DNetAddr::Inet(6, expected, 0).ToText());
}

}  // namespace
