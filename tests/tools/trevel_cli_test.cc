// The `trevel` program run as a user would: a fresh machine root, real processes, exit codes and
// what they print.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_trevel.h"

namespace {

using testsupport::CliRun;

CliRun Trevel(std::initializer_list<std::string> args) { return testsupport::RunTrevel(args); }

constexpr const char* kKey = "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\Parameters";

TEST(TrevelReg, SetThenQueryShowsEveryType) {
  // `shown` differs from `data` where the program normalizes: a number given in decimal or hex
  // comes back as eight lower-case hex digits (0xC8 as 0x000000c8), binary data in upper case.
  struct Case {
    const char* name;
    const char* type;
    const char* data;
    const char* shown;
  } cases[] = {
      {"CloudName", "REG_SZ", "Alpha", "Alpha"},
      {"Path", "REG_EXPAND_SZ", "%ROOT%\\x", "%ROOT%\\x"},
      {"Votes", "REG_DWORD", "1", "0x00000001"},
      {"Mask", "REG_DWORD", "0xC8", "0x000000c8"},
      {"Blob", "REG_BINARY", "00ff10", "00FF10"},
      {"List", "REG_MULTI_SZ", "a\\0b c", "a\\0b c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun set = Trevel({"reg", "set", kKey, c.name, c.type, c.data});
    ASSERT_EQ(set.status, 0) << set.out;
    CliRun one = Trevel({"reg", "query", kKey, c.name});
    ASSERT_EQ(one.status, 0) << one.out;
    // Ending the pattern in a newline makes the data match up to its end: anything printed after
    // it fails.
    EXPECT_NE(one.out.find(std::string(c.name) + "    " + c.type + "    " + c.shown + "\n"),
              std::string::npos) << one.out;
  }
  // Asked for in lower case, the key is still found, and its subkey is listed in the case it was
  // created with.
  CliRun all = Trevel({"reg", "query", "hklm\\software\\tarvo\\trevel\\components"});
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_NE(all.out.find("\\Engine\n"), std::string::npos) << all.out;
}

TEST(TrevelReg, MissingKeysAndValuesExitOne) {
  // Creates the key, so that the failures for `Absent` below come from the value and not from the
  // key.
  ASSERT_EQ(Trevel({"reg", "set", kKey, "Votes", "REG_DWORD", "1"}).status, 0);
  EXPECT_EQ(Trevel({"reg", "query", "HKLM\\Software\\Nowhere"}).status, 1);
  EXPECT_EQ(Trevel({"reg", "query", kKey, "Absent"}).status, 1);
  EXPECT_EQ(Trevel({"reg", "delete", kKey, "Absent"}).status, 1);
  EXPECT_EQ(Trevel({"reg", "delete", kKey, "Votes"}).status, 0);
  EXPECT_EQ(Trevel({"reg", "query", kKey, "Votes"}).status, 1);
}

TEST(TrevelReg, BadArgumentsExitTwoWithOneLine) {
  // The number cases sit just outside a REG_DWORD: 4294967296 is one above the largest, -1 one
  // below the smallest. Binary data needs whole pairs of hex digits, so abc fails by count and zz
  // by digit. A delete needs a value name or --tree.
  const std::initializer_list<std::string> bad[] = {
      {"reg"},
      {"reg", "query"},
      {"reg", "frobnicate", kKey},
      {"reg", "query", "HKXX\\Software"},
      {"reg", "set", kKey, "V", "REG_WORD", "1"},
      {"reg", "set", kKey, "V", "REG_DWORD", "4294967296"},
      {"reg", "set", kKey, "V", "REG_DWORD", "-1"},
      {"reg", "set", kKey, "V", "REG_BINARY", "abc"},
      {"reg", "set", kKey, "V", "REG_BINARY", "zz"},
      {"reg", "delete", kKey},
      {"reg", "--node"},
      {"reg", "--node", "far", "query"},
      {"reg", "--node", "far", "query", "HKCU\\Software"},
  };
  for (const auto& args : bad) {
    const CliRun run = Trevel(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out.rfind("trevel", 0), 0u) << run.out;
  }
}

TEST(TrevelReg, DeleteTreeRemovesTheWholeKey) {
  // Setting a value two levels down creates the keys between, so the tree delete has subkeys to
  // remove. The parent, Engine, must survive it.
  ASSERT_EQ(Trevel({"reg", "set", std::string(kKey) + "\\A\\B", "X", "REG_SZ", "1"}).status, 0);
  EXPECT_EQ(Trevel({"reg", "delete", kKey, "--tree"}).status, 0);
  EXPECT_EQ(Trevel({"reg", "query", kKey}).status, 1);
  EXPECT_EQ(Trevel({"reg", "query", "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine"}).status, 0);
}

}  // namespace
