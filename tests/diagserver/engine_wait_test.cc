// The drive-scan watcher's wait for the engine against the stand-in engine: no engine, an engine
// not yet configured (with and without a configuration manager), one with and one without
// quorum, and a stop that ends the waits; and when the engine counts as expected.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "common/regkey.h"
#include "diagserver/scan/engine_wait.h"
#include "platform/control.h"
#include "service/control_codes.h"
#include "service/status.h"
#include "tests/support/engine_client.h"
#include "tests/support/machine_root.h"
#include "tests/support/test_nodes.h"
#include "tests/support/vortand.h"

namespace {

using testsupport::EngineClient;
using testsupport::TestMachineRoot;
using testsupport::TestNode;

// Stands for a timeout that the test does not mean to run out: something else has to end the wait,
// such as a missing manager, a finished configuration or the stop.
constexpr uint32_t kLong = 60000;

class EngineWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    // Manual reset keeps the event signalled once set, so a wait that begins after Set still sees
    // the stop; the quorum test relies on this.
    stop = platform::Event::Create(platform::ResetMode::kManual);
    ASSERT_TRUE(stop.has_value());
  }

  // Leaves the engine serving but unconfigured. Configure sends through the client made here, so
  // this has to run first.
  void StartEngine() {
    testsupport::KeepHeartbeatOnLoopback(TestMachineRoot());
    engine = std::make_unique<testsupport::Vortand>(TestMachineRoot());
    ASSERT_TRUE(engine->Serving());
    manager = std::make_unique<EngineClient>(TestMachineRoot());
    ASSERT_TRUE(manager->Ok());
    ASSERT_EQ(manager->Register(kCallerConfigManager), CLSTATUS_SUCCESS);
  }

  // The engine's start with this node and the directory given.
  void Configure(const std::vector<DNodeFacts>& directory) {
    // The front entry is the engine's own node, so the directory must not be empty; the loop then
    // records every entry, the front one included.
    ASSERT_EQ(manager->J0(directory.front()), CLSTATUS_SUCCESS);
    for (const DNodeFacts& node : directory) ASSERT_EQ(manager->Record(J_NODEDIR_ADD, node), CLSTATUS_SUCCESS);
  }

  // Members are destroyed in reverse order, so the client goes before the engine it talks to.
  std::optional<platform::Event> stop;
  std::unique_ptr<testsupport::Vortand> engine;
  std::unique_ptr<EngineClient> manager;
};

TEST_F(EngineWaitTest, WithoutAnEngineThatIsExpectedTheWaitEndsAtOnce) {
  EXPECT_EQ(WaitForEngine(kLong, kLong, *stop), CLSTATUS_VORTAN_NOT_RUNNING);
}

TEST_F(EngineWaitTest, AnUnconfiguredEngineIsWaitedForOnlyWhileTheConfigurationManagerRuns) {
  StartEngine();
  EXPECT_EQ(WaitForEngine(kLong, kLong, *stop), CLSTATUS_VORTAN_NOT_RUNNING) << "no configuration manager";

  uint32_t error = 0;
  // The client registered in StartEngine does not count as a running manager, as the check above
  // shows; this open endpoint does. It is declared before the future, whose destructor blocks
  // until the wait returns, so it stays open for the whole wait.
  const std::unique_ptr<platform::ControlEndpoint> cairnd = platform::ControlEndpoint::Open(kConmanWindowClass, &error);
  ASSERT_TRUE(cairnd) << error;
  auto waited = std::async(std::launch::async, [this] { return WaitForEngine(kLong, kLong, *stop); });
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout)
      << "the wait goes on while the manager configures";
  Configure({TestNode("NODEA", 0, true)});
  EXPECT_EQ(waited.get(), CLSTATUS_SUCCESS);
}

TEST_F(EngineWaitTest, AMissingQuorumIsAskedAgainUntilItsTimeOutOrTheStop) {
  StartEngine();
  // Two nodes are configured but only one engine runs, which leaves the cluster without quorum.
  Configure({TestNode("NODEA", 0, true), TestNode("NODEB", 1, true, 2)});
  EXPECT_EQ(WaitForEngine(0, 0, *stop), CLSTATUS_LACK_OF_QUORUM);
  EXPECT_EQ(WaitForEngine(0, 1500, *stop), CLSTATUS_LACK_OF_QUORUM);
  stop->Set();
  // The quorum is still missing, yet a stop is reported as an engine that is not running, not as a
  // lack of quorum.
  EXPECT_EQ(WaitForEngine(0, kLong, *stop), CLSTATUS_VORTAN_NOT_RUNNING);
}

TEST_F(EngineWaitTest, AnEngineWithQuorumAnswersAtOnce) {
  StartEngine();
  Configure({TestNode("NODEA", 0, true)});
  EXPECT_EQ(WaitForEngine(0, 0, *stop), CLSTATUS_SUCCESS);
}

TEST_F(EngineWaitTest, TheEngineIsExpectedEarlyWhenItsLoaderIsInstalledAndEnabled) {
  // With the loader present and not disabled, the uptime limit is exclusive: 299999 ms is still
  // early, 300000 ms (five minutes) is not. Disabled set to 1 overrules the loader even at 1000
  // ms.
  const struct {
    const char* loader;  // null: no value
    uint32_t disabled;
    uint32_t uptimeMs;
    bool expected;
  } cases[] = {
      {"orvane.exe", 0, 1000, true},     {"orvane.exe", 0, 299999, true}, {"orvane.exe", 0, 300000, false},
      {"orvane.exe", 1, 1000, false},    {"", 0, 1000, false},            {nullptr, 0, 1000, false},
  };
  for (const auto& c : cases) {
    // Each case needs an empty registry: the null case writes no loader value and would otherwise
    // find the one left by an earlier case.
    testsupport::ClearRegistry();
    CLRegKey run("Software\\Microsoft\\Windows\\CurrentVersion\\RunServices", RK_ROOT_MACHINE,
                 RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    if (c.loader != nullptr) {
      ASSERT_TRUE(run.WriteString("Orvane", c.loader));
    }
    CLRegKey loader("Loader", RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    ASSERT_TRUE(loader.WriteDword("Disabled", c.disabled));
    EXPECT_EQ(EngineExpected(c.uptimeMs), c.expected) << c.loader << " " << c.disabled << " " << c.uptimeMs;
  }
}

}  // namespace
