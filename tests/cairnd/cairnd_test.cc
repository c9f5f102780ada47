// cairnd as a real process in a machine root of its own, the only anchor of a cloud on a private
// loopback: start-up as the events tell it, single instance, control codes, signals and the order
// of its stop, seen through its control endpoint and its event log.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "platform/host.h"
#include "service/control_codes.h"
#include "service/events.h"
#include "tests/support/loopback_cloud.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"
#include "tests/support/vortand.h"

namespace {

using testsupport::CountEvents;
using testsupport::Program;
using testsupport::WaitFor;

class CairndTest : public ::testing::Test {
 protected:
  // The engine runs before cairnd, as on a machine.
  void SetUp() override {
    wrapper_ = testsupport::PrivateLoopbackWrapper();
    if (wrapper_.empty()) GTEST_SKIP() << "no network namespace can be made here";
    root_ = testsupport::FreshMachineRoot();
    ASSERT_TRUE(testsupport::WriteLoopbackCloud(root_, CloudName()));
    engine_ = std::make_unique<testsupport::Vortand>(root_);
    ASSERT_TRUE(engine_->Serving()) << engine_->Process().Stderr();
  }

  // Each test's own cloud.
  static std::string CloudName() {
    return std::string("Cairnd") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  std::unique_ptr<Program> Launch() {
    std::vector<std::string> args(wrapper_.begin() + 1, wrapper_.end());
    args.push_back(CAIRND_BIN);
    return std::make_unique<Program>(wrapper_.front(), root_, args);
  }

  std::string EndpointPath() const { return root_ + "/run/" + kConmanWindowClass; }

  bool EndpointPresent() const { return std::filesystem::exists(EndpointPath()); }

  // Starts cairnd and waits until it runs: the engine has had its run request, which comes after
  // start-up, and the endpoint is up long before (a killed copy's endpoint may still be there).
  std::unique_ptr<Program> Start() {
    auto cairnd = Launch();
    EXPECT_TRUE(WaitFor([&] { return engine_->StatusValue("phase") == "run" || !cairnd->Running(); }));
    EXPECT_TRUE(cairnd->Running()) << cairnd->Stderr();
    return cairnd;
  }

  testsupport::CliRun Ctl(std::initializer_list<std::string> args) {
    return testsupport::RunTrevelIn(root_, args);
  }

  std::vector<std::string> wrapper_;
  std::string root_;
  std::unique_ptr<testsupport::Vortand> engine_;
};

TEST_F(CairndTest, StartsAsTheNodeItsDirectoryNames) {
  auto cairnd = Start();
  const auto events = testsupport::ReadEvents(root_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().id, CMEV_STARTING) << "nothing went wrong before it";
  // The test's cloud name is longer than a cloud name may be: its first 30 characters count.
  ASSERT_GT(CloudName().size(), 30u);
  EXPECT_EQ(events.front().strings, (std::vector<std::string>{platform::ComputerName(), "0.0",
                                                               "c055443322110001", CloudName().substr(0, 30),
                                                               "127.0.0.1:7317"}));
  EXPECT_EQ(Ctl({"ctl", "stop"}).status, 0);
  EXPECT_EQ(cairnd->WaitExit(), 0);
}

TEST_F(CairndTest, WithoutACloudNameItReportsAndEnds) {
  ASSERT_EQ(Ctl({"reg", "delete", "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\Parameters",
                 "CloudName"}).status, 0);
  auto cairnd = Launch();
  EXPECT_EQ(cairnd->WaitExit(), 0) << cairnd->Stderr();
  const auto events = testsupport::ReadEvents(root_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, CMEV_BADSTART);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Parameters", "CloudName"}));
  EXPECT_EQ(engine_->StatusValue("phase"), "off") << "no start request without a cloud";
}

TEST_F(CairndTest, StopsInOrderOnTheStopControl) {
  auto cairnd = Start();
  const testsupport::CliRun sent = Ctl({"ctl", "stop"});
  EXPECT_EQ(sent.status, 0) << sent.out;
  EXPECT_EQ(cairnd->WaitExit(), 0) << cairnd->Stderr();
  EXPECT_EQ(CountEvents(root_, CMEV_SHUTDOWN), 1u);
  EXPECT_FALSE(EndpointPresent()) << "the endpoint goes with the process";
  EXPECT_EQ(Ctl({"ctl", "stop"}).status, 1) << "nothing runs any more";
}

TEST_F(CairndTest, ASecondCopyRefusesToStart) {
  auto first = Start();
  auto second = Launch();
  EXPECT_EQ(second->WaitExit(), 1);
  EXPECT_NE(second->Stderr().find("already running"), std::string::npos) << second->Stderr();
  EXPECT_TRUE(first->Running());
}

TEST_F(CairndTest, AKilledCopyDoesNotBlockTheNextStart) {
  auto killed = Start();
  killed->Signal(SIGKILL);
  EXPECT_EQ(killed->WaitExit(), 128 + SIGKILL);
  ASSERT_TRUE(EndpointPresent()) << "a killed copy leaves its socket behind";
  auto next = Start();
  EXPECT_EQ(Ctl({"ctl", "stop"}).status, 0);
  EXPECT_EQ(next->WaitExit(), 0);
}

TEST_F(CairndTest, TerminationStopsItAndALogoffDoesNot) {
  auto cairnd = Start();
  cairnd->Signal(SIGHUP);
  EXPECT_EQ(Ctl({"ctl", "code", "4"}).status, 0) << "an interrogation round-trips after the logoff";
  EXPECT_TRUE(cairnd->Running());
  cairnd->Signal(SIGTERM);
  EXPECT_EQ(cairnd->WaitExit(), 0);
  EXPECT_EQ(CountEvents(root_, CMEV_SHUTDOWN), 1u);
}

TEST_F(CairndTest, RepeatedStopsStartTheShutdownOnce) {
  auto cairnd = Start();
  for (const char* code : {"0x88", "0x8A", "1", "5"}) Ctl({"ctl", "code", code});
  EXPECT_EQ(cairnd->WaitExit(), 0);
  EXPECT_EQ(CountEvents(root_, CMEV_SHUTDOWN), 1u);
}

TEST_F(CairndTest, ASystemShutdownStopsIt) {
  auto cairnd = Start();
  EXPECT_EQ(Ctl({"ctl", "shutdown"}).status, 0);
  EXPECT_EQ(cairnd->WaitExit(), 0);
  EXPECT_EQ(CountEvents(root_, CMEV_SHUTDOWN), 1u);
}

TEST_F(CairndTest, AnInvalidMulticastAddressIsReportedAndReplaced) {
  ASSERT_EQ(Ctl({"reg", "set", "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\ConmanParams",
                 "MulticastAddress", "REG_BINARY", "0e00020000000a000001"}).status, 0);
  auto cairnd = Start();
  EXPECT_EQ(Ctl({"ctl", "stop"}).status, 0);
  EXPECT_EQ(cairnd->WaitExit(), 0);
  const auto events = testsupport::ReadEvents(root_);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().id, CMEV_BADMCAST);
  ASSERT_EQ(events.front().strings.size(), 1u);
  EXPECT_EQ(events.front().strings[0], "231.1.1.1:7358");
}

}  // namespace
