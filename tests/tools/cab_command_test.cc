// `trevel cab` run as a user would: a set made with `create` passes cabextract and lists with
// `list`, a create killed midway leaves no cabinet under a name of its set, and bad arguments and
// unreadable files end with a clear message and the right status.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/diagserver/cab_check.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace {

using testsupport::CliRun;
using testsupport::RunTrevel;

// Gives each test an empty scratch folder below the test program's machine root. The tests share
// its path, so what one leaves behind has to go before the next looks at the folder.
class TrevelCab : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::TestMachineRoot() + "/cab";
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }

  // Returns the full path, ready to be passed to the command as an argument.
  std::string Write(const std::string& name, const std::string& bytes) const {
    testsupport::WriteBytes(m_dir + "/" + name, bytes);
    return m_dir + "/" + name;
  }

  std::string m_dir;
};

// The sizes force a set that spans cabinets: dump.bin alone is 150000 bytes of random data, which
// hardly compresses, so it cannot fit in one cabinet of 80000 bytes and has to be continued in the
// next.
TEST_F(TrevelCab, CreatesASetThatCabextractReadsAndListsIt) {
  if (!testsupport::HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
  const std::vector<std::string> files = {Write("events.txt", testsupport::LogText(60000, 1)),
                                          Write("dump.bin", testsupport::RandomBytes(150000, 2)),
                                          Write("empty.txt", "")};
  const CliRun created = RunTrevel({"cab", "create", "--max-size", "80000", "--folder-threshold",
                                    "100000", m_dir + "/set_%d.cab", files[0], files[1], files[2]});
  ASSERT_EQ(created.status, 0) << created.out;
  // The first cabinet is expected to be filled to exactly the limit, since more data follows it.
  EXPECT_NE(created.out.find(m_dir + "/set_1.cab  80000 bytes\n"), std::string::npos)
      << created.out;
  EXPECT_NE(created.out.find("3 files in 3 cabinets"), std::string::npos) << created.out;
  // Only the first cabinet is named here; an empty answer means that no file differed.
  EXPECT_EQ(testsupport::ExtractedMismatch(m_dir + "/set_1.cab", files, m_dir + "/out"), "");

  const CliRun listed = RunTrevel({"cab", "list", m_dir + "/set_1.cab"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  // The command was given set_1.cab alone, yet texts about set_3.cab and about links to a previous
  // cabinet are expected: list has to follow the chain to the end of the set.
  for (const char* text :
       {"set_1.cab: cabinet 1 of set 0, 80000 bytes", "next: set_2.cab on Disk2",
        "previous: set_1.cab on Disk1", "set_3.cab: cabinet 3 of set 0", "MSZIP",
        "continued in the next cabinet", "continued from the previous cabinet",
        "---a-  0                  events.txt", "150000", "to next            dump.bin",
        "from previous      dump.bin", "empty.txt"}) {
    EXPECT_NE(listed.out.find(text), std::string::npos) << text << "\n" << listed.out;
  }
}

// Killed while it writes, create leaves no cabinet under a name of the set: a reader finds no set
// rather than one that stops short.
TEST_F(TrevelCab, ACreateKilledMidwayLeavesNoCabinetUnderItsFinalName) {
  // 16 << 20 is 16777216 bytes, over 200 cabinets of 80000 bytes if the data does not shrink, so
  // the kill can land long before the set is complete.
  const std::string big = Write("big.bin", testsupport::RandomBytes(16 << 20, 3));
  // Lists whatever the folder holds at the moment of the call, unfinished files and big.bin
  // included.
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      found.push_back(entry.path().filename().string());
    }
    return found;
  };
  // Started as a child of the test rather than through RunTrevel, which would return only after
  // the command had ended and left nothing to kill.
  testsupport::Program create(TREVEL_BIN, testsupport::TestMachineRoot(),
                              {"cab", "create", "--max-size", "80000", m_dir + "/set_%d.cab", big});
  // The third cabinet is written: the first two are complete, the set is not.
  ASSERT_TRUE(testsupport::WaitFor([&] {
    const std::vector<std::string> found = names();
    // A prefix match also accepts a name with something after .cab, so a cabinet not yet under its
    // final name counts. The dot keeps set_30.cab from matching.
    return std::any_of(found.begin(), found.end(),
                       [](const std::string& name) { return name.starts_with("set_3.cab"); });
  })) << create.Stderr();
  create.Signal(SIGKILL);
  // A death by SIGKILL reads as 128 + 9 = 137; a create that had already finished would give its
  // own exit status and fail here.
  ASSERT_EQ(create.WaitExit(), 128 + SIGKILL) << "the set was finished before the kill";
  std::vector<std::string> finalNames;
  // The folder is listed anew once the process is gone, so nothing can still be renamed during the
  // check.
  for (const std::string& name : names()) {
    // Files with another ending may remain; just the final names are forbidden.
    if (name.ends_with(".cab")) finalNames.push_back(name);
  }
  EXPECT_EQ(finalNames, std::vector<std::string>{});
}

// One refused command line. Status 2 goes with wrong arguments, status 1 with files that cannot be
// opened, created or recognised.
struct BadRun {
  std::vector<std::string> args;  // after "cab"; "@" stands for the scratch folder
  int status;
  const char* message;
};

TEST_F(TrevelCab, RefusesBadArgumentsAndFiles) {
  const std::string file = Write("a.txt", "text\n");
  Write("foreign.cab", "PK\3\4 not a cabinet at all, but long enough for a header");
  const BadRun kRuns[] = {
      {{}, 2, "trevel cab: missing create or list"},
      {{"pack"}, 2, "trevel cab: unknown verb pack"},
      {{"create", "@/a_%d.cab"}, 2, "needs a name pattern and at least one file"},
      {{"create", "@/a.cab", file}, 2, "needs one %d and no other %"},
      {{"create", "@/a_%d_%d.cab", file}, 2, "needs one %d and no other %"},
      {{"create", "@/a_%s%d.cab", file}, 2, "needs one %d and no other %"},
      {{"create", "--max-size", "12x", "@/a_%d.cab", file}, 2, "not a number of bytes: 12x"},
      {{"create", "--max-size", "1000", "@/a_%d.cab", file},
       2,
       "--max-size must be at least 80000"},
      {{"create", "--folder-threshold"}, 2, "--folder-threshold needs a number of bytes"},
      {{"create", "--level", "9", "@/a_%d.cab", file}, 2, "unknown option --level"},
      {{"create", "@/a_%d.cab", "@/missing.txt"},
       1,
       "missing.txt: Failure opening file to be stored in cabinet: No such file or directory"},
      {{"create", "@/no/such/a_%d.cab", file},
       1,
       "Could not create cabinet file: No such file or directory"},
      {{"list"}, 2, "list takes one cabinet file"},
      {{"list", "@/missing.cab"}, 1, "missing.cab: No such file or directory"},
      {{"list", "@/foreign.cab"}, 1, "foreign.cab: not a cabinet file"},
  };
  for (const BadRun& bad : kRuns) {
    std::vector<std::string> args = {"cab"};
    // Taken by value because the next step rewrites it: "@/a.cab" becomes the scratch folder's
    // path followed by "/a.cab", while the table entry stays as it was.
    for (std::string arg : bad.args) {
      if (arg.starts_with("@")) arg.replace(0, 1, m_dir);
      args.push_back(arg);
    }
    const CliRun run = RunTrevel(args);
    EXPECT_EQ(run.status, bad.status) << run.out;
    // The message is searched for as a part of the output, so the table can leave out the scratch
    // folder's path.
    EXPECT_NE(run.out.find(bad.message), std::string::npos) << bad.message << "\n" << run.out;
  }
  // a_1.cab is the first name the pattern a_%d.cab yields, so its absence after all the runs shows
  // that no refused create left a first cabinet behind.
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/a_1.cab"));
}

}  // namespace
