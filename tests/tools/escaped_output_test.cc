// What the command line prints of names and texts that others set reaches the terminal escaped:
// node names in the engine's directory copy, the server's filter list, file names inside a
// cabinet. An escape sequence in any of them would otherwise be obeyed by the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/regkey.h"
#include "engine/vortanif.h"
#include "service/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"
#include "tests/support/test_nodes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTrevel;

// A title change, a screen clear and an answer-back request.
constexpr char kEscapes[] = "\x1b]0;owned\x07\x1b[2J\x1b[c";
constexpr char kEscaped[] = "\\x1b]0;owned\\x07\\x1b[2J\\x1b[c";

void ExpectEscaped(const testsupport::CliRun& run, const std::string& line) {
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

class EngineStatusTest : public enginetest::EngineTest {};

TEST_F(EngineStatusTest, NodeNamesOfTheEnginesCopyArePrintedEscaped) {
  DVortanIf vif;
  StartAndRun(vif);
  ASSERT_EQ(vif.JNodeDirAdd(testsupport::TestNode("N\x1b[2J\x1b[c", 1, false)), CLSTATUS_SUCCESS);
  ExpectEscaped(RunTrevel({"engine", "status"}), "node N\\x1b[2J\\x1b[c clid 0.1");
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST(EscapedOutputTest, TheFilterListIsPrintedEscaped) {
  CLRegKey filter("Sentrel\\Event Filter", RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(filter.WriteString("Filter Event List", (std::string("CMEV_A;") + kEscapes).c_str()));
  ExpectEscaped(RunTrevel({"diag", "filter", "show"}), std::string("ignore CMEV_A;") + kEscaped + "\n");
}

TEST(EscapedOutputTest, FileNamesInACabinetArePrintedEscaped) {
  const fs::path folder = fs::path(testsupport::TestMachineRoot()) / "cab-names";
  fs::create_directories(folder);
  const fs::path file = folder / (std::string("notes") + kEscapes);
  std::ofstream(file) << "notes";
  const std::string pattern = (folder / "set%d.cab").string();
  const testsupport::CliRun made = RunTrevel({"cab", "create", pattern, file.string()});
  ExpectEscaped(made, "1 files in 1 cabinets");
  ExpectEscaped(RunTrevel({"cab", "list", (folder / "set1.cab").string()}), std::string("notes") + kEscaped + "\n");
}

}  // namespace
