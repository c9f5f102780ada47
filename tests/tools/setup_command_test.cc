// `trevel setup` run as a setup tool would be: the values it leaves for cairnd's next start,
// read back through the registry key class with their types, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/regkey.h"
#include "platform/registry.h"
#include "tests/support/machine_root.h"
#include "tests/support/run_trevel.h"

namespace {

using testsupport::CliRun;

// What the Parameters key and the setup signal hold; -1 for a value that is missing or not a
// REG_DWORD.
struct Written {
  std::string cloudName;
  int64_t startupMode = -1;
  int64_t setupSignal = -1;
};

int64_t DwordOrMissing(CLRegKey& key, const char* name) {
  const CLRegValue value = key.ReadValue(name);
  if (!key.Ok() || value.type != platform::kRegDword || value.size != 4) return -1;
  return key.ReadDword(name, 0);
}

Written ReadWritten() {
  Written written;
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ);
  written.cloudName = parameters.ReadString("CloudName", "");
  written.startupMode = DwordOrMissing(parameters, "StartupMode");
  CLRegKey signal("SetupSignal", RK_ROOT_ENGINE, RK_READ);
  written.setupSignal = DwordOrMissing(signal, "SetupSignal");
  return written;
}

class SetupCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }
};

TEST_F(SetupCommandTest, WritesTheNameTheModeBitsAndAZeroCounter) {
  const std::string longest(30, 'c');
  struct Case {
    std::initializer_list<std::string> args;
    std::string cloudName;
    int64_t startupMode;
  } cases[] = {
      {{"setup", "create", "Sales"}, "Sales", 0x003},
      {{"setup", "create", "Sales", "--anchor"}, "Sales", 0x003},
      {{"setup", "join", "Sales"}, "Sales", 0x002},
      {{"setup", "join", "Sales", "--anchor"}, "Sales", 0x102},
      {{"setup", "join", "--anchor", "Sales"}, "Sales", 0x102},
      {{"setup", "join", "x"}, "x", 0x002},
      {{"setup", "create", longest}, longest, 0x003},
      {{"setup", "join", "Lab Cloud 2"}, "Lab Cloud 2", 0x002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*(c.args.begin() + 1) + " " + c.cloudName);
    testsupport::ClearRegistry();
    const CliRun run = testsupport::RunTrevel(c.args);
    ASSERT_EQ(run.status, 0) << run.out;
    const Written written = ReadWritten();
    EXPECT_EQ(written.cloudName, c.cloudName);
    EXPECT_EQ(written.startupMode, c.startupMode);
    EXPECT_EQ(written.setupSignal, 0);
  }
}

// A node that ran (its counter bumped, its mode cleared) and is set up again: the new request
// replaces the old one whole and the counter starts over, so the tool can watch for the next 1.
TEST_F(SetupCommandTest, ASecondSetupReplacesTheFirstAndRestartsTheCounter) {
  ASSERT_EQ(testsupport::RunTrevel({"setup", "join", "Old", "--anchor"}).status, 0);
  {
    CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE);
    ASSERT_TRUE(parameters.WriteDword("StartupMode", 0));
    CLRegKey signal("SetupSignal", RK_ROOT_ENGINE, RK_READ | RK_WRITE);
    ASSERT_TRUE(signal.WriteDword("SetupSignal", 7));
  }
  const CliRun run = testsupport::RunTrevel({"setup", "create", "New"});
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("0x003"), std::string::npos) << run.out;
  const Written written = ReadWritten();
  EXPECT_EQ(written.cloudName, "New");
  EXPECT_EQ(written.startupMode, 0x003);
  EXPECT_EQ(written.setupSignal, 0);
}

TEST_F(SetupCommandTest, BadArgumentsExitTwoAndWriteNothing) {
  struct Case {
    std::initializer_list<std::string> args;
    const char* said;
  } cases[] = {
      {{"setup"}, "missing create or join"},
      {{"setup", "rejoin", "Sales"}, "unknown command rejoin"},
      {{"setup", "join"}, "missing cloud name"},
      {{"setup", "create", "--anchor"}, "missing cloud name"},
      {{"setup", "join", ""}, "1 to 30 characters"},
      {{"setup", "join", std::string(31, 'c')}, "1 to 30 characters"},
      {{"setup", "join", "Sales", "Other"}, "one cloud name only"},
      {{"setup", "join", "Sales", "--anchors"}, "unknown option --anchors"},
      {{"setup", "join", "-x"}, "unknown option -x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const CliRun run = testsupport::RunTrevel(c.args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out.rfind("trevel setup: ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("usage: trevel setup"), std::string::npos) << run.out;
    const Written written = ReadWritten();
    EXPECT_EQ(written.cloudName, "");
    EXPECT_EQ(written.startupMode, -1);
    EXPECT_EQ(written.setupSignal, -1);
  }
}

}  // namespace
