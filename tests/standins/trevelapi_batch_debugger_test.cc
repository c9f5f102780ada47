// The debugger runner: which commands it passes on, and that a command reaches the program as
// one argument of its own, shell characters and all (a program that prints its arguments
// stands in for the debugger).
#include "standins/trevelapi/batch_debugger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace trevelapi {
namespace {

// Checks the two stages of a debugger command: InspectionCommand decides from the text whether it
// may be passed on, and Run starts the program with the list that Arguments builds. Instead of gdb
// the tests run echo, programs that do not exist and a script that sleeps, so gdb need not be
// installed. What was passed is read from echo's output, and failures are told apart by their
// HRESULT.
TEST(BatchDebuggerTest, OnlyInspectionCommandsArePassedOn) {
  // The first word alone does not decide: "thread 2" passes but "thread apply all shell id" does
  // not, and print is refused once it calls $_shell. A line break is refused even after a good
  // command, and "btx" shows that beginning like a known command is not enough.
  struct Case {
    const char* command;
    bool passed;
  } const cases[] = {
      {"bt", true},
      {"  backtrace full", true},
      {"info registers rip", true},
      {"print/x $rip", true},
      {"x/4gx $sp", true},
      {"thread 2", true},
      {"disassemble $pc,+16", true},
      {"", false},
      {"   ", false},
      {"shell touch /tmp/x", false},
      {"!touch /tmp/x", false},
      {"pipe bt | sh", false},
      {"python import os", false},
      {"source /tmp/commands", false},
      {"run", false},
      {"thread apply all shell id", false},
      {"frame apply all bt", false},
      {"print $_shell(\"id\")", false},
      {"bt\nshell id", false},
      {"info registers\r", false},
      {"btx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(BatchDebugger::InspectionCommand(c.command), c.passed);
  }
}

TEST(BatchDebuggerTest, TheCommandTravelsAsOneArgumentWithoutAShell) {
  const std::string marker = testsupport::TestMachineRoot() + "/made-by-a-shell";
  // Holds both forms of command substitution, each of which would create the marker file if a
  // shell saw it. It begins with print, so it is passed on.
  std::string command = "print \"$(touch ";
  command.append(marker).append(")\" ; `touch ").append(marker).append("` 'q'");
  const BatchDebugger echo("echo");
  ASSERT_FALSE(BatchDebugger::FindProgram("echo").empty());
  std::string output;
  ASSERT_EQ(echo.Run("/dumps/core 1", command, &output), com::S_OK);
  std::string expected;
  // echo prints its arguments joined by single spaces and ends with a newline, so the same line is
  // built here from the argument list without the program name.
  for (const std::string& arg : echo.Arguments("/dumps/core 1", command)) {
    if (arg != "echo") expected.append(expected.empty() ? "" : " ").append(arg);
  }
  EXPECT_EQ(output, expected.append("\n"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BatchDebuggerTest, ArgumentsRunTheDebuggerInBatchModeOnTheDump) {
  // Order matters to gdb: -iex runs before the core is loaded, so auto-loading is off by then,
  // while -ex runs after it. -nx keeps init files out, and --batch makes gdb exit after the
  // commands.
  const BatchDebugger gdb;
  EXPECT_EQ(gdb.Arguments("/r/dumps/core.1", "bt"),
            (std::vector<std::string>{"gdb", "--batch", "-nx", "-q", "-iex", "set auto-load off",
                                      "-c", "/r/dumps/core.1", "-ex", "bt"}));
}

TEST(BatchDebuggerTest, ARefusedCommandOrAMissingProgramFails) {
  std::string output = "stale";
  // echo itself would have succeeded, so this failure comes from the command.
  EXPECT_EQ(BatchDebugger("echo").Run("/d", "shell id", &output), com::E_ACCESSDENIED);
  EXPECT_EQ(output, "");
  // A bare name and a path with slashes are both tried.
  EXPECT_TRUE(com::Failed(BatchDebugger("no-such-debugger-here").Run("/d", "bt", &output)));
  EXPECT_TRUE(com::Failed(BatchDebugger("/no/such/debugger").Run("/d", "bt", &output)));
}

// A debugger that never ends is killed at the deadline and the command fails.
TEST(BatchDebuggerTest, ADebuggerThatOverrunsItsDeadlineIsKilled) {
  const std::string hang = testsupport::TestMachineRoot() + "/hanging-debugger";
  // The temporary stream closes at the end of the statement, so the script is complete before it
  // is run. exec turns the shell into the sleep, so there is one process to kill.
  std::ofstream(hang) << "#!/bin/sh\nexec sleep 600\n";
  std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
  std::string output;
  EXPECT_EQ(BatchDebugger(hang, std::chrono::milliseconds(300)).Run("/d", "bt", &output),
            com::HresultFromWin32(platform::kErrorWaitTimeout));
}

}  // namespace
}  // namespace trevelapi
