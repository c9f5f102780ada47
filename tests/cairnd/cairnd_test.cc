// cairnd as a real process in a machine root of its own, the only anchor of a cloud on a private
// loopback: start-up as the events tell it, single instance, control codes, signals and the order
// of its stop, seen through its control endpoint and its event log; the exit status that tells a
// failed start from a stop; and its last word on a failed assertion.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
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

// cairnd's exit status when its service ended on a failure of its own.
constexpr int kServiceFailed = 2;

// Line `line` of the file `path` of the checkout; empty when the file is shorter.
std::string SourceLine(const std::string& path, int line) {
  std::ifstream in(std::string(TREVEL_SOURCE_DIR) + "/" + path);
  std::string text;
  for (int at = 1; std::getline(in, text); ++at) {
    if (at == line) return text;
  }
  return "";
}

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

  // The node's own entry in its directory.
  static std::string OwnEntry() {
    return "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\NodeDirectory\\" +
           platform::ComputerName();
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
  EXPECT_EQ(cairnd->WaitExit(), kServiceFailed)
      << "a failed start is no success: " << cairnd->Stderr();
  EXPECT_NE(cairnd->Stderr().find("start-up failed; the event log says why"), std::string::npos)
      << cairnd->Stderr();
  const auto events = testsupport::ReadEvents(root_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, CMEV_BADSTART);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"Parameters", "CloudName"}));
  EXPECT_EQ(engine_->StatusValue("phase"), "off") << "no start request without a cloud";
}

// A node the directory calls no anchor asks the cloud for its own entry, and nobody else is there
// to answer: start-up waits. A stop then ends the start, and that is no failure.
TEST_F(CairndTest, AStopWhileStartUpWaitsIsNoFailure) {
  ASSERT_EQ(Ctl({"reg", "set", OwnEntry(), "Anchor", "REG_DWORD", "0"}).status, 0);
  auto cairnd = Launch();
  ASSERT_TRUE(
      WaitFor([&] { return CountEvents(root_, CMEV_NODEFACTS2) == 1 || !cairnd->Running(); },
              std::chrono::seconds(30)));
  ASSERT_TRUE(cairnd->Running()) << cairnd->Stderr();
  EXPECT_EQ(Ctl({"ctl", "stop"}).status, 0);
  EXPECT_EQ(cairnd->WaitExit(), 0) << cairnd->Stderr();
  EXPECT_EQ(cairnd->Stderr(), "");
  EXPECT_EQ(CountEvents(root_, CMEV_STARTING), 0u) << "the start did not go on";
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

// A directory whose own entry records no address holds what the service never writes: the Receive
// thread's socket asserts on it. The failure is cairnd's last event, with the expression, the file
// and the line of the assertion and the values that broke it, and `trevel events` tells it.
TEST_F(CairndTest, AFailedAssertionIsItsLastEvent) {
  ASSERT_EQ(Ctl({"reg", "set", OwnEntry(), "NetAddr", "REG_BINARY",
                 "060002001C95" "00000000" "0000000000000000"}).status,
            0);
  auto cairnd = Launch();
  EXPECT_EQ(cairnd->WaitExit(std::chrono::seconds(30)), 128 + SIGABRT) << cairnd->Stderr();

  const auto events = testsupport::ReadEvents(root_);
  ASSERT_FALSE(events.empty());
  const testsupport::ReportedEvent& last = events.back();
  EXPECT_EQ(last.id, CMEV_ASSERT);
  ASSERT_EQ(last.strings.size(), 5u);
  EXPECT_EQ(last.strings[0], "cairnd");
  EXPECT_EQ(last.strings[1], "address.Ip() != Ipv4Bytes{}");
  EXPECT_EQ(last.strings[2], "sockets.cc");
  EXPECT_NE(SourceLine("client/sockets.cc", std::stoi(last.strings[3])).find(last.strings[1]),
            std::string::npos)
      << "line " << last.strings[3];
  EXPECT_EQ(last.strings[4], "local address 0.0.0.0:7317");
  EXPECT_EQ(CountEvents(root_, CMEV_EXCEPTION), 0u) << "the abort after it is no exception";

  const testsupport::CliRun listed = Ctl({"events"});
  EXPECT_NE(listed.out.find("cairnd stopped at a failed assertion: address.Ip() != Ipv4Bytes{}, file "
                            "sockets.cc, line " + last.strings[3] + ". local address 0.0.0.0:7317"),
            std::string::npos)
      << listed.out;
}

}  // namespace
