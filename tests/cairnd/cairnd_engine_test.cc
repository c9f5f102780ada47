// cairnd with its engine (as the only anchor of a cloud on a private loopback): it registers as
// the engine's configuration manager, its Event thread waits on the engine and is stopped cleanly
// with the service, a record of another kind ends the service, and without an engine it does not
// start; both ends are failures in its exit status.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/events.h"
#include "tests/support/loopback_cloud.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"
#include "tests/support/vortand.h"

namespace {

using testsupport::CountEvents;
using testsupport::Program;
using testsupport::WaitFor;

// cairnd's exit status when its service ended on a failure of its own.
constexpr int kServiceFailed = 2;

class CairndEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { m_root = testsupport::FreshMachineRoot(); }

  // The cloud of this test only, and its private loopback. Tests go on only when neither skipped
  // nor failed here.
  void WriteCloud() {
    m_wrapper = testsupport::PrivateLoopbackWrapper();
    if (m_wrapper.empty()) GTEST_SKIP() << "no network namespace can be made here";
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(testsupport::WriteLoopbackCloud(m_root, "Engine" + test.substr(0, 20)));
  }

  void StartEngine() {
    m_engine = std::make_unique<testsupport::Vortand>(m_root);
    ASSERT_TRUE(m_engine->Serving()) << m_engine->Process().Stderr();
  }

  // Returns once the engine has had the run request, after start-up.
  std::unique_ptr<Program> StartCairnd() {
    std::vector<std::string> args(m_wrapper.begin() + 1, m_wrapper.end());
    args.push_back(CAIRND_BIN);
    auto cairnd = std::make_unique<Program>(m_wrapper.front(), m_root, args);
    EXPECT_TRUE(WaitFor([&] { return m_engine->StatusValue("phase") == "run" || !cairnd->Running(); }));
    return cairnd;
  }

  std::vector<std::string> m_wrapper;
  std::string m_root;
  std::unique_ptr<testsupport::Vortand> m_engine;
};

TEST_F(CairndEngineTest, TheEventThreadWaitsOnTheEngineAndStopsWithTheService) {
  ASSERT_NO_FATAL_FAILURE(WriteCloud());
  if (IsSkipped()) return;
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
  ASSERT_NO_FATAL_FAILURE(WriteCloud());
  if (IsSkipped()) return;
  StartEngine();
  auto cairnd = StartCairnd();
  ASSERT_TRUE(cairnd->Running()) << cairnd->Stderr();
  ASSERT_EQ(m_engine->Admin("event 3 1 0x10000"), "ok\n");
  EXPECT_EQ(cairnd->WaitExit(), kServiceFailed);
  EXPECT_NE(cairnd->Stderr().find("the service failed while it ran"), std::string::npos)
      << cairnd->Stderr();
  const auto events = testsupport::ReadEvents(m_root);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().id, CMEV_THREADEX);
  EXPECT_EQ(events.back().strings, (std::vector<std::string>{"Event"}));
}

TEST_F(CairndEngineTest, WithoutAnEngineTheServiceDoesNotStart) {
  Program cairnd(CAIRND_BIN, m_root);
  EXPECT_EQ(cairnd.WaitExit(), kServiceFailed);
  EXPECT_NE(cairnd.Stderr().find("start-up failed"), std::string::npos) << cairnd.Stderr();
  EXPECT_EQ(CountEvents(m_root, CMEV_CANTLOAD), 1u);
  EXPECT_EQ(CountEvents(m_root, CMEV_SHUTDOWN), 0u) << "the body ended before its threads existed";
}

}  // namespace
