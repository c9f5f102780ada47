// The debugger runner: that a command reaches the program as one argument of its own, shell
// characters and all, and that the program runs without root and without the network (programs
// that print their arguments or what they see stand in for the debugger). Which commands it
// passes on is the grammar's test.
#include "standins/trevelapi/batch_debugger.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace trevelapi {
namespace {

// A folder every user may enter, for the programs and dumps of a debugger that runs as "nobody"
// when the test runs as root; removed at the end of the test.
class PublicFolder {
 public:
  PublicFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "batch-debugger-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) m_path = name;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  }
  ~PublicFolder() { std::filesystem::remove_all(m_path); }
  PublicFolder(const PublicFolder&) = delete;
  PublicFolder& operator=(const PublicFolder&) = delete;

  // A file of the folder with `text`, made a program when `program`.
  std::string File(const std::string& name, const std::string& text, bool program = false) const {
    const std::filesystem::path path = m_path / name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, program ? std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec
                                               : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path.string();
  }

 private:
  std::filesystem::path m_path;
};

TEST(BatchDebuggerTest, TheCommandTravelsAsOneArgumentWithoutAShell) {
  const std::string marker = testsupport::TestMachineRoot() + "/made-by-a-shell";
  std::string command = "print \"$(touch ";
  command.append(marker).append(")\" ; `touch ").append(marker).append("` 'q'");
  const BatchDebugger echo("echo");
  ASSERT_FALSE(BatchDebugger::FindProgram("echo").empty());
  const PublicFolder folder;
  std::string output;
  ASSERT_EQ(echo.Run(folder.File("core 1", "dump"), command, &output), com::S_OK);
  std::string expected;
  for (const std::string& arg : echo.Arguments(BatchDebugger::kDumpInChild, command)) {
    if (arg != "echo") expected.append(expected.empty() ? "" : " ").append(arg);
  }
  EXPECT_EQ(output, expected.append("\n"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(BatchDebuggerTest, ArgumentsRunTheDebuggerInBatchModeOnTheDump) {
  const BatchDebugger gdb;
  EXPECT_EQ(gdb.Arguments("/r/dumps/core.1", "bt"),
            (std::vector<std::string>{"gdb", "--batch", "-nx", "-q", "-iex", "set auto-load off",
                                      "-c", "/r/dumps/core.1", "-ex", "bt"}));
}

TEST(BatchDebuggerTest, ARefusedCommandOrAMissingProgramFails) {
  std::string output = "stale";
  EXPECT_EQ(BatchDebugger("echo").Run("/d", "shell id", &output), com::E_ACCESSDENIED);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(com::Failed(BatchDebugger("no-such-debugger-here").Run("/d", "backtrace", &output)));
  EXPECT_TRUE(com::Failed(BatchDebugger("/no/such/debugger").Run("/d", "backtrace", &output)));
  EXPECT_TRUE(com::Failed(BatchDebugger("echo").Run("/no/such/dump", "backtrace", &output)));
}

// A debugger that never ends is killed at the deadline and the command fails.
TEST(BatchDebuggerTest, ADebuggerThatOverrunsItsDeadlineIsKilled) {
  const PublicFolder folder;
  const std::string hang = folder.File("hanging-debugger", "#!/bin/sh\nexec sleep 600\n", true);
  std::string output;
  EXPECT_EQ(BatchDebugger(hang, std::chrono::milliseconds(300)).Run(folder.File("core", "dump"), "backtrace", &output),
            com::HresultFromWin32(platform::kErrorWaitTimeout));
}

// A debugger that tells who it runs as, which networks it sees and what its dump holds. Run as
// root, it is "nobody" with no network but loopback, and still reads root's own dump; run as
// another user it stays that user.
TEST(BatchDebuggerTest, TheDebuggerRunsWithoutRootAndWithoutTheNetwork) {
  const PublicFolder folder;
  const std::string tell = folder.File("telling-debugger",
                                       "#!/bin/sh\nid -u\ntail -n +3 /proc/self/net/dev | cut -d: -f1 | tr -d ' '\n"
                                       "cat \"$7\"\n",
                                       true);
  const std::string dump = folder.File("core", "root's dump\n");
  std::string output;
  ASSERT_EQ(BatchDebugger(tell).Run(dump, "backtrace", &output), com::S_OK);
  std::istringstream lines(output);
  std::string uid;
  std::getline(lines, uid);
  std::vector<std::string> rest;
  for (std::string line; std::getline(lines, line);) rest.push_back(line);
  if (geteuid() != 0) {
    EXPECT_EQ(uid, std::to_string(geteuid()));
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(uid, std::to_string(nobody->pw_uid));
  EXPECT_EQ(rest, (std::vector<std::string>{"lo", "root's dump"}));
}

}  // namespace
}  // namespace trevelapi
