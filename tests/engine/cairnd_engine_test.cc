// cairnd with its engine: it registers as the engine's configuration manager, its Event thread
// waits on the engine and is stopped cleanly with the service, a record of another kind ends the
// service, and without an engine it does not start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/events.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"
#include "tests/support/vortand.h"

namespace {

using testsupport::CountEvents;
using testsupport::Program;
using testsupport::WaitFor;

class CairndEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { m_root = testsupport::FreshMachineRoot(); }

  void StartEngine() {
    m_engine = std::make_unique<testsupport::Vortand>(m_root);
    ASSERT_TRUE(m_engine->Serving()) << m_engine->Process().Stderr();
  }

  std::unique_ptr<Program> StartCairnd() {
    auto cairnd = std::make_unique<Program>(CAIRND_BIN, m_root);
    EXPECT_TRUE(WaitFor([&] { return m_engine->StatusValue("caller") == "registered" || !cairnd->Running(); }));
    return cairnd;
  }

  std::string m_root;
  std::unique_ptr<testsupport::Vortand> m_engine;
};

TEST_F(CairndEngineTest, TheEventThreadWaitsOnTheEngineAndStopsWithTheService) {
  StartEngine();
  auto cairnd = StartCairnd();
  ASSERT_TRUE(cairnd->Running()) << cairnd->Stderr();
  // An event the service does not know is reported while it runs: its Event thread is waiting.
  ASSERT_EQ(m_engine->Admin("event 1 0"), "ok\n");
  EXPECT_TRUE(WaitFor([&] { return CountEvents(m_root, CMEV_UNKCMEVT) == 1; }));
  EXPECT_EQ(testsupport::RunTrevelIn(m_root, {"ctl", "stop"}).status, 0);
  EXPECT_EQ(cairnd->WaitExit(), 0) << cairnd->Stderr();
  EXPECT_EQ(CountEvents(m_root, CMEV_READEVT), 0u);
  EXPECT_EQ(CountEvents(m_root, CMEV_THREADEX), 0u);
  EXPECT_EQ(m_engine->StatusValue("caller"), "none") << "the service withdrew at its orderly end";
}

TEST_F(CairndEngineTest, ARecordOfAnotherKindEndsTheService) {
  StartEngine();
  auto cairnd = StartCairnd();
  ASSERT_TRUE(cairnd->Running()) << cairnd->Stderr();
  ASSERT_EQ(m_engine->Admin("event 3 1 0x10000"), "ok\n");
  EXPECT_EQ(cairnd->WaitExit(), 0);
  const auto events = testsupport::ReadEvents(m_root);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, CMEV_THREADEX);
  EXPECT_EQ(events.back().strings, (std::vector<std::string>{"Event"}));
}

TEST_F(CairndEngineTest, WithoutAnEngineTheServiceDoesNotStart) {
  Program cairnd(CAIRND_BIN, m_root);
  EXPECT_EQ(cairnd.WaitExit(), 0);
  EXPECT_EQ(CountEvents(m_root, CMEV_CANTLOAD), 1u);
  EXPECT_EQ(CountEvents(m_root, CMEV_SHUTDOWN), 0u) << "the body ended before its threads existed";
}

}  // namespace
