// The debugger runner: that a command reaches the program as one argument of its own, shell
// characters and all, that the program runs without root and without the network, and that run
// by the machine root's owner it reaches neither the machine root nor another process (programs
// that print their arguments or what they see stand in for the debugger). Which commands it
// passes on is the grammar's test.
#include "standins/trevelapi/batch_debugger.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Run by the service user, who owns the machine root: the debugger stays that user, with no
// network but loopback, as the first process of a process namespace of its own; it can neither
// read the machine root, uncover it, nor change it by an owner's call (mode, size), and still
// reads its dump. The test process leaves root for a user of no name, given a machine root of
// its own.
TEST(BatchDebuggerTest, TheServiceUsersDebuggerReachesNeitherTheMachineRootNorOtherProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  constexpr uid_t kServiceUser = 4242;
  const PublicFolder folder;
  const PublicFolder root;
  const std::string secret = root.File("secret", "the cloud key\n");
  const std::filesystem::path rootPath = std::filesystem::path(secret).parent_path();
  ASSERT_EQ(chown(secret.c_str(), kServiceUser, kServiceUser), 0);
  ASSERT_EQ(chown(rootPath.c_str(), kServiceUser, kServiceUser), 0);
  const std::filesystem::perms secretMode = std::filesystem::status(secret).permissions();
  const std::filesystem::perms rootMode = std::filesystem::status(rootPath).permissions();
  const std::string tell = folder.File("telling-debugger",
                                       "#!/bin/sh\nid -u\necho $$\ncat \"$TREVEL_ROOT/secret\" 2>/dev/null || echo unreadable\n"
                                       "umount \"$TREVEL_ROOT\" 2>/dev/null && echo unmounted\n"
                                       "chmod 0666 \"$TREVEL_ROOT/secret\" 2>/dev/null && echo changed\n"
                                       "chmod 0777 \"$TREVEL_ROOT\" 2>/dev/null && echo changed\n"
                                       "truncate -s 0 \"$TREVEL_ROOT/secret\" 2>/dev/null && echo changed\n"
                                       "ip -o link | cut -d: -f2 | tr -d ' '\n"
                                       "cat \"$7\"\n",
                                       true);
  const std::string dump = folder.File("core", "the service's dump\n");
  ASSERT_EQ(chown(dump.c_str(), kServiceUser, kServiceUser), 0);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(ends[0]);
    setenv("TREVEL_ROOT", rootPath.c_str(), 1);
    std::string output;
    if (setgroups(0, nullptr) != 0 || setgid(kServiceUser) != 0 || setuid(kServiceUser) != 0 ||
        BatchDebugger(tell).Run(dump, "backtrace", &output) != com::S_OK) {
      _exit(1);
    }
    _exit(write(ends[1], output.data(), output.size()) == static_cast<ssize_t>(output.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string output;
  char chunk[256];
  for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Its user has no name in its namespace, so it shows as the kernel's overflow user.
  std::string overflow;
  std::getline(std::ifstream("/proc/sys/kernel/overflowuid"), overflow);
  EXPECT_EQ(output, overflow + "\n1\nunreadable\nlo\nthe service's dump\n");
  std::ifstream kept(secret);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the cloud key\n");
  EXPECT_EQ(std::filesystem::file_size(secret), 14u);
  EXPECT_EQ(std::filesystem::status(secret).permissions(), secretMode);
  EXPECT_EQ(std::filesystem::status(rootPath).permissions(), rootMode);
}

}  // namespace
}  // namespace trevelapi
