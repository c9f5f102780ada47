// `trevel status` as a user runs it against a real stand-in engine in the test's machine root: the
// screen and its JSON with the engine's copy, the addresses of this node's directory and the last
// report of the report folder; exit status 1 once the up anchors hold no majority of the votes;
// `trevel engine status --json` as the same facts, and `trevel diag filter show --json`. The
// diagnostics server does not run and is not started. Every address stays on loopback: the
// node's directory holds each member's, so the cloud is never asked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "cloud/dirent.h"
#include "common/regkey.h"
#include "engine/vortanif.h"
#include "node/startup_mode.h"
#include "platform/registry.h"
#include "service/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"
#include "tests/support/test_nodes.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::RunTrevel;

// The two control bytes tell the outputs apart: the screen must show them as the text \x1b and
// \x07, while the JSON must give the name back byte for byte once parsed.
constexpr char kHostileName[] = "N\x1b]0;x\x07";  // a retitled window, if printed as it is
// Relative to the machine root. The first test looks for this path after `trevel status` to show
// that asking for the state did not start the server.
constexpr char kHarrowdSocket[] = "run/com-{B3881E41-61CD-11D1-9C64-00A0C903108C}";

// ASSERT_TRUE returns from this helper, not from its caller: a failed write marks the test as
// failed while SetUp goes on.
void WriteCloudName(const char* name) {
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(parameters.WriteString(kCloudNameValue, name));
}

fs::path ReportFolder() { return fs::path(testsupport::TestMachineRoot()) / "log" / "AST" / "TechReport"; }

// The content is filler, since the report test looks at names and sizes. The temporary stream
// closes at the end of its statement, so the bytes are written out before trevel runs.
void WriteFile(const fs::path& path, size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'c');
}

// Besides parsing, this holds the output to newlines and the bytes 0x20 to 0x7E, so a control
// character in a name has to arrive as a JSON escape. Bytes from 0x80 up fail as well, whether
// char is signed or not.
json ParsedJson(const testsupport::CliRun& run) {
  for (char c : run.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int{c};
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // is no object, so a test can stop on is_object().
  return json::parse(run.out, nullptr, false);
}

class StatusCommandTest : public enginetest::EngineTest {
 protected:
  // Leaves a cloud of two: NODEA (0.0), the anchor with the one vote, and the hostile name (0.1),
  // which has no vote and shows as down. The total is 1 vote, so NODEA alone holds the majority.
  void SetUp() override {
    EngineTest::SetUp();
    WriteCloudName("Sales");
    std::error_code ignored;
    // A report left in the folder would show up as the last report where a test expects none. The
    // error code overload keeps a failure from throwing.
    fs::remove_all(ReportFolder(), ignored);
    StartAndRun(m_vif);
    AddNode(testsupport::TestNode(kHostileName, 1, false));
    // NODEA is written to the directory alone: the engine reports it as its own node without a
    // JNodeDirAdd here.
    ASSERT_EQ(WriteEntry(testsupport::TestNode("NODEA", 0, true), true), CLSTATUS_SUCCESS);
  }
  // The engine is shut down before it is unloaded, and both come before the base fixture's
  // cleanup. EXPECT instead of ASSERT lets the later steps run when an earlier one fails.
  void TearDown() override {
    EXPECT_EQ(m_vif.JShutdown(0), CLSTATUS_SUCCESS);
    EXPECT_EQ(m_vif.UnloadEngine(), CLSTATUS_SUCCESS);
    EngineTest::TearDown();
  }

  // In the engine's copy and in this node's directory.
  void AddNode(const DNodeFacts& facts) {
    // When the engine refuses the node, this returns before the directory entry is written.
    ASSERT_EQ(m_vif.JNodeDirAdd(facts), CLSTATUS_SUCCESS);
    ASSERT_EQ(WriteEntry(facts, true), CLSTATUS_SUCCESS);
  }

  DVortanIf m_vif;
};

TEST_F(StatusCommandTest, ARunningAnchorWithQuorumShowsItsCloudAndExitsZero) {
  const testsupport::CliRun run = RunTrevel({"status"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  // Columns are padded after escaping: the hostile name grows to 13 characters and gets 3 spaces,
  // NODEA has 5 and gets 11, so both addresses start at the same place.
  for (const char* line : {"Cloud:               Sales\n", "Engine:              run\n",
                           "This node:           NODEA (0.0), anchor with 1 vote\n",
                           "Quorum:              held, 1 of 1 votes up\n", "Directory instance:  0\n",
                           "NODEA           0.0      127.0.0.1:7317        yes        1  up\n",
                           "N\\x1b]0;x\\x07   0.1      127.0.0.2:7317        no         0  down\n",
                           "Diagnostics server:  not running\n", "Last report:         none\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
  }
  EXPECT_FALSE(fs::exists(fs::path(testsupport::TestMachineRoot()) / kHarrowdSocket));
}

TEST_F(StatusCommandTest, TheJsonHoldsTheSameFactsWithNamesAsTheyAre) {
  WriteFile(ReportFolder() / "Tech_Report_Sales_20261231235959_1.cab", 10);
  // The expected report is this pair: the stamp 20270103101112 becomes 2027-01-03 10:11:12 and is
  // later than the 2026 one. The set of 4 January is later still, but it has a cabinet 2 and no
  // cabinet 1, so it is passed over.
  WriteFile(ReportFolder() / "Tech_Report_Sales_20270103101112_1.cab", 100);
  WriteFile(ReportFolder() / "Tech_Report_Sales_20270103101112_2.cab", 20);
  WriteFile(ReportFolder() / "Tech_Report_Sales_20270104000000_2.cab", 5);  // a set not yet whole
  const testsupport::CliRun run = RunTrevel({"status", "--json"});
  ASSERT_EQ(run.status, 0) << run.out;
  const json status = ParsedJson(run);
  ASSERT_TRUE(status.is_object()) << run.out;
  EXPECT_EQ(status["cloud"], "Sales");
  EXPECT_EQ(status["healthy"], true);
  EXPECT_EQ(status["engine"], "run");
  EXPECT_EQ(status["this_node"], json({{"name", "NODEA"}, {"clid", "0.0"}, {"role", "anchor"}, {"votes", 1}}));
  EXPECT_EQ(status["quorum"], json({{"held", true}, {"votes_up", 1}, {"votes_total", 1}}));
  EXPECT_EQ(status["directory_instance"], 0);
  // json::array states the type outright, because a brace list made up of pairs that begin with a
  // string turns into an object. Array order counts in the comparison; the order of keys in an
  // object does not.
  const json members = json::array(
      {{{"name", "NODEA"}, {"clid", "0.0"}, {"address", "127.0.0.1:7317"}, {"anchor", true}, {"votes", 1}, {"up", true}},
       {{"name", kHostileName}, {"clid", "0.1"}, {"address", "127.0.0.2:7317"}, {"anchor", false}, {"votes", 0},
        {"up", false}}});
  EXPECT_EQ(status["members"], members);
  const json report = {{"time", "2027-01-03 10:11:12"},
                       {"cabinets", json::array({{{"name", "Tech_Report_Sales_20270103101112_1.cab"}, {"bytes", 100}},
                                                 {{"name", "Tech_Report_Sales_20270103101112_2.cab"}, {"bytes", 20}}})}};
  EXPECT_EQ(status["diagnostics"], json({{"running", false}, {"state", nullptr}, {"last_report", report}}));
}

// An anchor added while the engine runs counts as heard at its add, and goes down when no
// heartbeat follows: then the one up vote of three is no majority.
TEST_F(StatusCommandTest, ANodeWhoseUpAnchorsHoldNoMajorityExitsOne) {
  // NODEB brings 2 votes, so the total goes from 1 to 3. While it counts as up the command exits
  // 0; once it is down, NODEA's 1 vote is short of the 2 a majority needs.
  AddNode(testsupport::TestNode("NODEB", 2, true, 2));
  testsupport::CliRun run = RunTrevel({"status"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls because the moment NODEB goes down is the engine's to choose. The loop ends at the first
  // nonzero status; after 30 seconds it gives up and the check below reports the failure.
  while (run.status == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run = RunTrevel({"status"});
  }
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("NODEB           0.2      127.0.0.3:7317        yes        2  down\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Quorum:              not held, 1 of 3 votes up\n"), std::string::npos) << run.out;
  run = RunTrevel({"status", "--json"});
  EXPECT_EQ(run.status, 1) << run.out;
  const json status = ParsedJson(run);
  EXPECT_EQ(status["healthy"], false) << run.out;
  EXPECT_EQ(status["quorum"], json({{"held", false}, {"votes_up", 1}, {"votes_total", 3}}));
  // Members come in identifier order, so 0.2 is at index 2, after 0.0 and 0.1.
  EXPECT_EQ(status["members"][2]["name"], "NODEB");
}

TEST_F(StatusCommandTest, EngineStatusJsonTakesTheEnginesAnswerApart) {
  const testsupport::CliRun run = RunTrevel({"engine", "status", "--json"});
  ASSERT_EQ(run.status, 0) << run.out;
  const json engine = ParsedJson(run);
  EXPECT_EQ(engine["phase"], "run");
  EXPECT_EQ(engine["caller_registered"], true);
  EXPECT_EQ(engine["this_node"], json({{"name", "NODEA"}, {"clid", "0.0"}}));
  // The value is not fixed here, so the length alone is checked: 16 characters, the hex digits of
  // a 64-bit number.
  EXPECT_EQ(engine["cloud_id"].get<std::string>().size(), 16u);
  EXPECT_EQ(engine["quorum"], "held");
  // There is no address in this row, unlike in the members of `trevel status`, which adds the
  // addresses from the node's directory.
  EXPECT_EQ(engine["nodes"][1],
            json({{"name", kHostileName}, {"clid", "0.1"}, {"anchor", false}, {"votes", 0}, {"up", false}}));
  EXPECT_EQ(engine["picks"], json::array());
  EXPECT_EQ(engine["inclination"], nullptr);
}

TEST(DiagFilterJson, TheSettingsAsTheServerReadsThem) {
  testsupport::ClearRegistry();
  // The settings go in through the command as text and must come back typed: "2" as a number and
  // "on" as true. No engine is started for this.
  ASSERT_EQ(RunTrevel({"diag", "filter", "set", "--severity", "2", "--ignore", kHostileName, "--all-nodes", "on"}).status, 0);
  const testsupport::CliRun run = RunTrevel({"diag", "filter", "show", "--json"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ParsedJson(run), json({{"severity", 2}, {"ignore", kHostileName}, {"all_nodes", true}})) << run.out;
}

TEST(StatusCommand, WithoutAnEngineExitsOneAndBadArgumentsTwo) {
  testsupport::ClearRegistry();
  testsupport::CliRun run = RunTrevel({"status"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("Engine:              not running\n"), std::string::npos) << run.out;
  run = RunTrevel({"status", "--json"});
  EXPECT_EQ(run.status, 1) << run.out;
  const json status = ParsedJson(run);
  EXPECT_EQ(status["engine"], "not running");
  EXPECT_EQ(status["members"], json::array());
  // A misspelt, repeated or surplus argument and an option without its value end with 2 and the
  // usage text, so a script can tell them from the 1 of an unhealthy cloud.
  const std::initializer_list<std::string> bad[] = {
      {"status", "--jsn"}, {"status", "--json", "--json"}, {"status", "extra"},
      {"engine", "status", "--json", "x"}, {"engine", "status", "--yaml"},
      {"diag", "filter", "show", "--json", "x"}, {"events", "--json", "--since"}, {"cloud", "--json"}};
  for (const auto& args : bad) {
    run = RunTrevel(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("usage: trevel"), std::string::npos) << run.out;
  }
}

}  // namespace
