// `trevel faults` as a test drives it: the file it writes read back by the library's own parser,
// the ids of calls (never repeated, even after the file is gone), what show prints, and refusals
// that leave the file as it was, with exit status 2 for bad words and 1 for a file it cannot
// read.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "standins/tcl/fault_file.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"
#include "wire/fault_abi.h"

namespace {

using testsupport::CliRun;
using testsupport::RunTrevel;

std::string PathOf(const char* name) { return testsupport::TestMachineRoot() + "/" + name; }

// A file that does not exist reads as an empty string, which later checks use to show that nothing
// was written.
std::string Contents(const char* name) {
  std::ifstream in(PathOf(name));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A parse error marks the test as failed but does not stop it; the caller still gets the object.
tcl::FaultFile Armed() {
  tcl::FaultFile file;
  std::string error;
  EXPECT_TRUE(tcl::ParseFaultFile(Contents(tcl::kFaultFileName), &file, &error)) << error;
  return file;
}

class FaultsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveFiles(); }

  // Both files go, because the next call id depends on the results as well as on the calls still
  // waiting. A missing file is no error here.
  static void RemoveFiles() {
    std::remove(PathOf(tcl::kFaultFileName).c_str());
    std::remove(PathOf(tcl::kResultFileName).c_str());
  }
};

TEST_F(FaultsCommandTest, SetArmsACodeAndReplacesItsLine) {
  EXPECT_EQ(RunTrevel({"faults", "set", "MAIN_XMIT", "3", "0", "0x04"}).status, 0);
  // The same code in lower case and with its prefix must replace the line above, not add a second
  // one; the two CUT_WIRE commands do the same, which leaves two faults.
  EXPECT_EQ(RunTrevel({"faults", "set", "fault_main_xmit", "2", "10", "0x04", "0", "0.5"}).status, 0);
  EXPECT_EQ(RunTrevel({"faults", "set", "CUT_WIRE", "A=0,1", "B=2,3,40"}).status, 0);
  EXPECT_EQ(RunTrevel({"faults", "set", "CUT_WIRE", "A=", "never"}).status, 0)
      << "an empty A: every message is cut while armed";
  const tcl::FaultFile file = Armed();
  ASSERT_EQ(file.faults.size(), 2u);
  // The first four numbers are the arguments, with 0x04 read as 4, and the 0.5 after them becomes
  // the chance of firing.
  EXPECT_EQ(*file.Find(FAULT_MAIN_XMIT),
            (tcl::ArmedFault{FAULT_MAIN_XMIT, {2, 10, 4, 0}, tcl::Firing::kChance, 0.5}));
  // The empty A clears the masks set before, and "never" becomes the firing rule.
  EXPECT_EQ(*file.Find(FAULT_CUT_WIRE),
            (tcl::ArmedFault{FAULT_CUT_WIRE, {0, 0, 0, 0}, tcl::Firing::kNever, 0.0}));
}

TEST_F(FaultsCommandTest, CutWireMemberListsBecomeTheMaskHalves) {
  ASSERT_EQ(RunTrevel({"faults", "set", "CUT_WIRE", "A=0,1", "B=2,3,40"}).status, 0);
  // Each list is a 64-bit mask stored as a low and a high half. A=0,1 sets bits 0 and 1, giving
  // 0x3 and 0. In B=2,3,40 members 2 and 3 give 0xc, and member 40 is bit 40 - 32 = 8 of the high
  // half.
  EXPECT_EQ(Armed().Find(FAULT_CUT_WIRE)->args, (std::array<int32_t, 4>{0x3, 0, 0xc, 1 << 8}));
}

TEST_F(FaultsCommandTest, CallsGetIdsThatNeverRepeat) {
  EXPECT_EQ(RunTrevel({"faults", "call", "LoseAnchority"}).out, "1\n");
  // The words after the status are joined with a space into one text, "the wire".
  EXPECT_EQ(RunTrevel({"faults", "call", "TclFail", "0xe666004d", "the", "wire"}).out, "2\n");
  EXPECT_EQ(Armed().calls.back(),
            (tcl::CallCommand{2, tcl::Callback::kTclFail, 0xe666004d, "the wire"}));
  // The library has run both and the file is gone: the next id still follows them.
  std::ofstream(PathOf(tcl::kResultFileName)) << "1 LoseAnchority 0xe6660052\n2 TclFail 0x00000000\n";
  std::remove(PathOf(tcl::kFaultFileName).c_str());
  // Ids 1 and 2 now stand only in the results, so 3 shows that the next id is taken from there
  // too.
  EXPECT_EQ(RunTrevel({"faults", "call", "TclFail1", "again"}).out, "3\n");
  const CliRun show = RunTrevel({"faults", "show"});
  EXPECT_EQ(show.status, 0);
  EXPECT_EQ(show.out,
            "no faults armed\ncall 3 TclFail1 again\nresults:\n"
            "1 LoseAnchority 0xe6660052\n2 TclFail 0x00000000\n");
}

// Ids past what the file can hold would make a file that nothing reads back; a result line that
// does not begin with an id names none.
TEST_F(FaultsCommandTest, CallIdsStayWithinWhatTheFileHolds) {
  struct Case {
    const char* results;
    int status;
    uint64_t id;  // of the call written, for status 0
  };
  // The second row ends one below INT64_MAX, so the next id is the largest the file holds. In the
  // third no id follows. The last value is the largest of 64 unsigned bits and must be refused,
  // not wrapped round to 0. In the first, "-1" is not an id, so counting starts at 1.
  const Case cases[] = {
      {"-1 TclFail1 0x00000000\n", 0, 1},
      {"9223372036854775806 TclFail1 0x00000000\n", 0, INT64_MAX},
      {"9223372036854775807 TclFail1 0x00000000\n", 1, 0},
      {"18446744073709551615 TclFail1 0x00000000\n", 1, 0},
  };
  for (const Case& c : cases) {
    // The call written for one case would otherwise raise the id expected in the next.
    RemoveFiles();
    std::ofstream(PathOf(tcl::kResultFileName)) << c.results;
    const CliRun run = RunTrevel({"faults", "call", "TclFail1", "x"});
    EXPECT_EQ(run.status, c.status) << c.results << run.out;
    if (c.status != 0) {
      EXPECT_NE(run.out.find("no call id is left"), std::string::npos) << run.out;
      EXPECT_EQ(Contents(tcl::kFaultFileName), "") << "nothing written";
      // No fault file exists after a refusal, so there is no call to look at.
      continue;
    }
    // Stops the test before the index below if no call was written.
    ASSERT_EQ(Armed().calls.size(), 1u) << c.results;
    EXPECT_EQ(Armed().calls[0].id, c.id) << c.results;
  }
}

TEST_F(FaultsCommandTest, ClearDisarmsOneCodeOrAllAndKeepsTheCalls) {
  RunTrevel({"faults", "set", "MAIN_RECV", "0", "0", "0x02"});
  // Two numbers after the code are enough; the remaining arguments may be left out.
  RunTrevel({"faults", "set", "CLIENT_RECV", "0", "0"});
  RunTrevel({"faults", "call", "LoseAnchority"});
  // Only the named code is disarmed, so CLIENT_RECV remains; without a code, the next clear
  // removes that one too.
  EXPECT_EQ(RunTrevel({"faults", "clear", "main_recv"}).status, 0);
  EXPECT_EQ(Armed().faults.size(), 1u);
  EXPECT_EQ(RunTrevel({"faults", "clear"}).status, 0);
  EXPECT_TRUE(Armed().faults.empty());
  EXPECT_EQ(Armed().calls.size(), 1u);
}

TEST_F(FaultsCommandTest, RefusalsLeaveTheFileAsItWas) {
  // A valid line first, so that the comparison at the end would notice a file that was emptied or
  // rewritten.
  RunTrevel({"faults", "set", "MAIN_XMIT", "3", "0", "0x04"});
  const std::string before = Contents(tcl::kFaultFileName);
  // The limits are met from just outside: 0x100000000 is one more than 32 bits hold, and member 64
  // is one past the last bit of the two mask halves. B without A is refused, as is a call with its
  // text or status missing, or with a word too many.
  const std::initializer_list<std::string> refused[] = {
      {"faults"},
      {"faults", "arm"},
      {"faults", "show", "all"},
      {"faults", "set"},
      {"faults", "set", "MAIN_XMAT", "1", "0"},
      {"faults", "set", "MAIN_XMIT", "1"},
      {"faults", "set", "MAIN_XMIT", "1", "0", "0x04", "0", "0", "always"},
      {"faults", "set", "MAIN_XMIT", "1", "0", "sometimes"},
      {"faults", "set", "MAIN_XMIT", "1", "0x100000000"},
      {"faults", "set", "CUT_WIRE", "A=64"},
      {"faults", "set", "CUT_WIRE", "B=1"},
      {"faults", "set", "CUT_WIRE", "A=1", "C=2"},
      {"faults", "clear", "MAIN_XMIT", "CUT_WIRE"},
      {"faults", "clear", "everything"},
      {"faults", "call"},
      {"faults", "call", "Explode"},
      {"faults", "call", "TclFail"},
      {"faults", "call", "LoseAnchority", "now"},
  };
  for (const std::initializer_list<std::string>& args : refused) {
    const CliRun run = RunTrevel(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("usage: trevel faults"), std::string::npos) << run.out;
  }
  EXPECT_EQ(Contents(tcl::kFaultFileName), before);
}

TEST_F(FaultsCommandTest, AFileItCannotParseIsAFailure) {
  // One argument where the parser wants four.
  std::ofstream(PathOf(tcl::kFaultFileName)) << "fault MAIN_XMIT 3\n";
  for (const std::initializer_list<std::string>& args :
       {std::initializer_list<std::string>{"faults", "show"}, {"faults", "set", "MAIN_RECV", "0", "0"}}) {
    const CliRun run = RunTrevel(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("line 1: four 32-bit arguments expected"), std::string::npos) << run.out;
  }
  // `set` must not replace a file it could not read, or the lines in it would be lost.
  EXPECT_EQ(Contents(tcl::kFaultFileName), "fault MAIN_XMIT 3\n");
}

}  // namespace
