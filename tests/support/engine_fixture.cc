/*
 * Gives each test an engine process of its own, with a cleared registry and a heartbeat kept on
 * loopback. SetUp writes the settings before it starts the engine and notes how many events are
 * already stored; the event helpers look only at those that came later. StartAndRun then brings
 * the engine to its running phase through the test's interface object.
 */
#include "tests/support/engine_fixture.h"

#include <unistd.h>

#include <random>

#include "common/regkey.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"

namespace enginetest {
namespace {

// Engines of test programs that run at the same time on this host must not hear one another.
uint32_t HeartbeatPort() { return 20000 + static_cast<uint32_t>(getpid() % 20000); }

void WriteEngineSettings() {
  CLRegKey params("VortanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(params.WriteString("HeartbeatInterface", "127.0.0.1"));
  // The port lies between 20000 and 39999; process 45123, for example, gets 25123.
  ASSERT_TRUE(params.WriteDword("HeartbeatPort", HeartbeatPort()));
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  std::random_device random;
  // Two 32-bit draws fill the high and low halves of the id.
  const uint64_t cloud = (static_cast<uint64_t>(random()) << 32) | random();
  ASSERT_TRUE(parameters.WriteBinary("CloudId", &cloud, sizeof cloud));
}

}  // namespace

void EngineTest::SetUp() {
  testsupport::ClearRegistry();
  WriteEngineSettings();
  g_eventLog.SetOutput(EventLog::kOutputStore);
  // Counted before the engine starts, so events of its start are included.
  m_firstEvent = testsupport::ReadEvents(testsupport::TestMachineRoot()).size();
  m_engine = std::make_unique<testsupport::Vortand>(testsupport::TestMachineRoot());
  ASSERT_TRUE(m_engine->Serving()) << m_engine->Process().Stderr();
}

void EngineTest::TearDown() { m_engine.reset(); }

size_t EngineTest::EventsSince(uint32_t id, const std::string& request) const {
  const auto events = testsupport::ReadEvents(testsupport::TestMachineRoot());
  size_t count = 0;
  for (size_t i = m_firstEvent; i < events.size(); ++i) {
    if (events[i].id != id) continue;
    // Only an event whose second string equals `request` counts; an empty `request` accepts all.
    if (!request.empty() && (events[i].strings.size() < 2 || events[i].strings[1] != request)) continue;
    ++count;
  }
  return count;
}

std::vector<uint8_t> EngineTest::LastEventData(uint32_t id) const {
  const auto events = testsupport::ReadEvents(testsupport::TestMachineRoot());
  // Searches from the newest event backwards; `i` is one past the index, which keeps the unsigned
  // counter from wrapping.
  for (size_t i = events.size(); i > m_firstEvent; --i) {
    if (events[i - 1].id == id) return events[i - 1].data;
  }
  return {};
}

void EngineTest::StartAndRun(DVortanIf& vif) {
  const DNodeFacts self = testsupport::TestNode("NODEA", 0, true);
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.J0(self), CLSTATUS_SUCCESS);
  // J0 does not replace this step: the node's own entry supplies its vote.
  ASSERT_EQ(vif.JNodeDirAdd(self), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.J1(0), CLSTATUS_SUCCESS);
}

}  // namespace enginetest
