// The fault file of the fault-insertion test library: lines read back as written, every way a
// line is refused (with its number), arming and disarming, and the member lists of a cut wire.
#include "standins/tcl/fault_file.h"

#include <gtest/gtest.h>

#include "wire/fault_abi.h"

namespace tcl {
namespace {

// Runs small texts through ParseFaultFile and compares the resulting fault and call lists, or the
// error text, with literal values. Parsed is the path for text that must be accepted: on a refusal
// it records a test failure with the parser's message but still returns the file, so the calling
// test goes on. The refusal test calls the parser directly because it needs both the return value
// and the message. Other tests start from a parsed file and change it with Arm and Disarm, or
// check how member lists become 64-bit masks and then four signed arguments.
FaultFile Parsed(const std::string& text) {
  FaultFile file;
  std::string error;
  EXPECT_TRUE(ParseFaultFile(text, &file, &error)) << error;
  return file;
}

TEST(FaultFileTest, LinesAreReadAsWrittenAndWrittenBackTheSame) {
  // An argument may be written signed or unsigned as long as it fits 32 bits: 4294967295 and -1
  // give the same value, and 0x80000000 becomes INT32_MIN. Indented lines, a "\r\n" ending,
  // lower-case names and a last line without a newline are read as well.
  const FaultFile file = Parsed(
      "# a comment, then a blank line\n"
      "\n"
      "fault MAIN_XMIT 3 0 0x04 0 always\n"
      "  fault fault_cut_wire 0x3 0 0xc 0x80000000 never  \r\n"
      "fault 0x60002 0 -1 4294967295 2 0.25\n"
      "fault client_xmit 1 2 3 4\n"
      "call 7 TclFail 0xe666004d two  words\n"
      "call 8 tclfail1\n"
      "call 9 LoseAnchority");
  ASSERT_EQ(file.faults.size(), 4u);
  EXPECT_EQ(file.faults[0], (ArmedFault{FAULT_MAIN_XMIT, {3, 0, 4, 0}, Firing::kAlways, 1.0}));
  EXPECT_EQ(file.faults[1], (ArmedFault{FAULT_CUT_WIRE, {3, 0, 0xc, INT32_MIN}, Firing::kNever, 0.0}));
  EXPECT_EQ(file.faults[2], (ArmedFault{FAULT_CLIENT_RECV, {0, -1, -1, 2}, Firing::kChance, 0.25}));
  EXPECT_EQ(file.faults[3].firing, Firing::kAlways) << "always when the firing is left out";
  ASSERT_EQ(file.calls.size(), 3u);
  // The two spaces inside the text survive, so what follows the status is kept as written and not
  // split into words.
  EXPECT_EQ(file.calls[0], (CallCommand{7, Callback::kTclFail, 0xe666004d, "two  words"}));
  EXPECT_EQ(file.calls[1], (CallCommand{8, Callback::kTclFail1, 0, ""}));
  EXPECT_EQ(file.calls[2], (CallCommand{9, Callback::kLoseAnchority, 0, ""}));
  EXPECT_EQ(file.HighestCallId(), 9u);
  // The round trip compares parsed files, not texts, so comments, spacing and the written form of
  // numbers need not survive.
  EXPECT_EQ(Parsed(FormatFaultFile(file)), file);
}

TEST(FaultFileTest, BadLinesAreRefusedWithTheirNumber) {
  // Comment lines count towards the number. 0x100000000 is one above the largest unsigned 32-bit
  // value and -2147483649 one below INT32_MIN. The double arming is found although the two names
  // differ in case.
  const std::pair<const char*, const char*> cases[] = {
      {"fault MAIN_XMIT 3 0 4\n", "line 1: four 32-bit arguments expected"},
      {"# ok\nfault MAIN_XMAT 3 0 4 0\n", "line 2: unknown fault code"},
      {"fault 0x60005 1 0 0 0\n", "line 1: unknown fault code"},
      {"fault MAIN_XMIT 1 0 4 0x100000000\n", "line 1: four 32-bit arguments expected"},
      {"fault MAIN_XMIT 1 0 4 -2147483649\n", "line 1: four 32-bit arguments expected"},
      {"fault MAIN_XMIT 1 0 4 0 1.5\n", "line 1: firing must be always, never or a chance from 0 to 1"},
      {"fault MAIN_XMIT 1 0 4 0 always twice\n", "line 1: unexpected words after the firing"},
      {"fault MAIN_XMIT 1 0 4 0\nfault main_xmit 2 0 4 0\n", "line 2: fault code armed twice"},
      {"call 0 TclFail1 x\n", "line 1: call id expected"},
      {"call 1 TclFail\n", "line 1: TclFail needs a status"},
      {"call 1 Explode\n", "line 1: unknown callback"},
      {"call 1 LoseAnchority now\n", "line 1: LoseAnchority takes no arguments"},
      {"call 1 TclFail1 a\ncall 1 TclFail1 b\n", "line 2: call id used twice"},
      {"arm MAIN_XMIT\n", "line 1: a line begins with fault, call or #"},
  };
  for (const auto& [text, error] : cases) {
    FaultFile file;
    // A fault is put in beforehand so that a refused parse that cleared or extended the result
    // would show in the size.
    file.faults.push_back(ArmedFault{FAULT_MAIN_RECV});
    std::string why;
    EXPECT_FALSE(ParseFaultFile(text, &file, &why)) << text;
    EXPECT_EQ(why, error) << text;
    EXPECT_EQ(file.faults.size(), 1u) << "a refused file leaves the result alone";
  }
}

TEST(FaultFileTest, NumbersAreDecimalOrHexadecimalNeverOctal) {
  // Read as octal, "010" would be 8 and "08" would not be a number at all.
  const std::pair<const char*, int32_t> cases[] = {
      {"010", 10}, {"08", 8}, {"-010", -10}, {"0x10", 16}, {"0X1f", 31}, {"-0x1", -1}, {"0", 0},
  };
  for (const auto& [word, value] : cases) EXPECT_EQ(ParseArgument(word), value) << word;
  for (const char* bad : {"0x", "0b1", "1e3", "x10", "--1"}) EXPECT_FALSE(ParseArgument(bad)) << bad;
  // The same rule has to hold for whole lines, both for a fault's argument and for a call's id.
  const FaultFile file = Parsed("fault MAIN_XMIT 010 0 0x04 0\ncall 010 TclFail1 x\n");
  EXPECT_EQ(file.faults[0].args[0], 10);
  EXPECT_EQ(file.calls[0].id, 10u);
}

TEST(FaultFileTest, ArmingReplacesACodesLineAndDisarmingKeepsTheCalls) {
  FaultFile file = Parsed("fault MAIN_RECV 0 0 2 0\nfault MAIN_XMIT 3 0 4 0\ncall 1 LoseAnchority\n");
  // MAIN_RECV is armed already, so the count stays at two and only the arguments change.
  file.Arm(ArmedFault{FAULT_MAIN_RECV, {1, 50, 2, 0}});
  ASSERT_EQ(file.faults.size(), 2u);
  EXPECT_EQ(file.Find(FAULT_MAIN_RECV)->args[1], 50);
  file.Disarm(FAULT_MAIN_XMIT);
  EXPECT_EQ(file.Find(FAULT_MAIN_XMIT), nullptr);
  EXPECT_NE(file.Find(FAULT_MAIN_RECV), nullptr);
  file.Disarm(std::nullopt);
  EXPECT_TRUE(file.faults.empty());
  EXPECT_EQ(file.calls.size(), 1u);
}

TEST(FaultFileTest, MemberListsBecomeTheFourCutWireArguments) {
  EXPECT_EQ(ParseMemberList("0,1"), 0x3u);
  EXPECT_EQ(ParseMemberList("2,3"), 0xcu);
  // The shift is done in 64 bits, since bit 40 does not fit an int.
  EXPECT_EQ(ParseMemberList("40"), uint64_t{1} << 40);
  EXPECT_EQ(ParseMemberList(""), 0u) << "an empty side";
  for (const char* bad : {"64", "1,", ",1", "a", "1;2", "-1", "0x1", "100"}) {
    EXPECT_FALSE(ParseMemberList(bad)) << bad;
  }
  // Each 64-bit mask is split into a low and a high half. Members 0, 1 and 40 give 3 and bit 40 -
  // 32 = 8; members 2 and 63 give 4 and bit 31, which is the sign bit and so reads as INT32_MIN.
  const std::array<int32_t, 4> args = CutWireArgs(*ParseMemberList("0,1,40"), *ParseMemberList("2,63"));
  EXPECT_EQ(args, (std::array<int32_t, 4>{3, 1 << 8, 4, INT32_MIN}));
}

}  // namespace
}  // namespace tcl
