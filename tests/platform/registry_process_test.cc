// The registry shared by processes: registry_writer copies race, write and get killed while this
// test reads the same database file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/sqlite.h"
#include "platform/syscall.h"
#include "tests/platform/registry_node_entry.h"

// Passed to posix_spawn so that the writers run with this test's environment.
extern char** environ;

namespace platform {
namespace {

constexpr uint32_t kReadWrite = kRegAccessRead | kRegAccessWrite;
// Limits the polling in WaitUntil, so a writer that makes no progress fails the test. Writer::Wait
// blocks without this limit.
constexpr auto kDeadline = std::chrono::seconds(60);

// A registry_writer process, held at its start gate until Go. One that is still running when the
// object ends is killed and reaped.
class Writer {
 public:
  // Starts the program with the read end of a pipe as its standard input and `out` as its standard
  // output. When a step fails the object stays without a process, which Started reports.
  Writer(const std::string& mode, const std::string& db, uint32_t count, const std::string& out) {
    int gate[2];
    // Close-on-exec keeps the pipe's own descriptors out of the spawned programs; the copy made on
    // standard input stays open. Otherwise a writer would hold a write end of a gate and might not
    // see it close.
    if (pipe2(gate, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, gate[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string countText = std::to_string(count);
    std::string program = REGISTRY_WRITER_PATH;
    // argv wants pointers to mutable characters. The strings behind them live until posix_spawn
    // has returned, which is long enough.
    std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()),
                               const_cast<char*>(db.c_str()), countText.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      // After a failed spawn the pid is unspecified, so it is set back to the value that means no
      // process.
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The reading side now belongs to the child; this process keeps the writing side for Go.
    close(gate[0]);
    gate_ = gate[1];
  }
  // A positive pid means that the process has not been reaped, so the number cannot have passed to
  // another process and the signal reaches the right one.
  ~Writer() {
    if (gate_ >= 0) close(gate_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  // A copy would close the same gate and signal the same process a second time.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Also turns false once the process has been reaped, so it is meant to be asked before Wait or
  // Kill.
  bool Started() const { return pid_ > 0; }

  // Call it once: the gate is closed afterwards and a second write would fail.
  void Go() {
    char byte = 'g';
    EXPECT_EQ(write(gate_, &byte, 1), 1);
    close(gate_);
    gate_ = -1;
  }

  // The exit status, or 128 + the signal that ended it.
  int Wait() { return Reap(0); }

  // Collects a finished process on the way, and its status is kept for a later Wait or Kill.
  bool Running() {
    Reap(WNOHANG);
    return pid_ > 0;
  }

  // When the process had already ended and been reaped, no signal is sent and the result is the
  // status it ended with.
  int Kill(int signal) {
    if (pid_ > 0) kill(pid_, signal);
    return Wait();
  }

 private:
  // With options 0 this blocks until the process ends. With WNOHANG waitpid returns 0 for a
  // running process, so nothing changes and the result stays -1. Clearing the pid makes later
  // calls return the stored status.
  int Reap(int options) {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, options) == pid_) {
      pid_ = -1;
      // A process ended by SIGKILL, signal 9, gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exitStatus_;
  }

  pid_t pid_ = -1;
  int gate_ = -1;
  int exitStatus_ = -1;
};

// Polls every 5 ms and returns false after the deadline. The condition is tested before the clock,
// so it runs at least once, and the steady clock ignores changes of the system time.
bool WaitUntil(const std::function<bool()>& done) {
  auto give_up = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A file that cannot be opened gives no lines.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives each test a fresh folder, in which the database and the writers' output files lie.
class RegistryProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "regproc.XXXXXX").string();
    // mkdtemp replaces the X characters inside the string, so the name is read from it afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string DbPath() const { return dir_ + "/registry.db"; }

  // May return null after a failure, so callers check the pointer before using it.
  std::unique_ptr<Registry> OpenDb() {
    uint32_t error = kErrorSuccess;
    std::unique_ptr<Registry> registry = Registry::OpenFile(DbPath(), &error);
    EXPECT_EQ(error, kErrorSuccess);
    return registry;
  }

  // The iteration of the entry's Clid, or 0 while the entry is not there.
  static uint32_t Clid(Registry& registry) {
    RegKey node;
    uint32_t iteration = 0;
    std::string why;
    if (registry.OpenKey(registry.Root(RegRoot::kLocalMachine), "Nodes\\Node1", kRegAccessRead,
                         &node) != kErrorSuccess ||
        !regtest::ReadNodeValue(registry, node, "Clid", &iteration, &why)) {
      // Zero also stands for an entry that is there but cannot be read.
      return 0;
    }
    return iteration;
  }

  std::string dir_;
};

// Both processes open a database that does not exist yet, then create the same keys in the same
// order; the creation check and insert must not interleave.
TEST_F(RegistryProcessTest, TwoProcessesCreatingTheSameKeysCreateEachOnce) {
  constexpr uint32_t kKeys = 200;
  Writer a("create", DbPath(), kKeys, dir_ + "/a.txt");
  Writer b("create", DbPath(), kKeys, dir_ + "/b.txt");
  // Both processes must be waiting at their gates before either is let go, so that their work
  // overlaps.
  ASSERT_TRUE(a.Started() && b.Started());
  a.Go();
  b.Go();
  ASSERT_EQ(a.Wait(), 0);
  ASSERT_EQ(b.Wait(), 0);

  std::vector<std::string> byA = Lines(dir_ + "/a.txt");
  std::vector<std::string> byB = Lines(dir_ + "/b.txt");
  std::set<std::string> all(byA.begin(), byA.end());
  // The insert fails for a name that is already in the set, which shows a key that both writers
  // claim to have created.
  for (const std::string& name : byB) EXPECT_TRUE(all.insert(name).second) << name << " twice";
  // Together the two counts prove a clean split: 200 lines in all and 200 different names leave no
  // room for a key claimed twice or by nobody.
  EXPECT_EQ(byA.size() + byB.size(), kKeys);
  EXPECT_EQ(all.size(), kKeys);
  RecordProperty("created_by_a", static_cast<int>(byA.size()));

  std::unique_ptr<Registry> registry = OpenDb();
  ASSERT_NE(registry, nullptr);
  RegKey race;
  ASSERT_EQ(registry->OpenKey(registry->Root(RegRoot::kLocalMachine), "Race", kRegAccessRead,
                              &race),
            kErrorSuccess);
  RegKeyInfo info;
  ASSERT_EQ(registry->QueryInfo(race, &info), kErrorSuccess);
  // The file is asked as well, since the writers' lists show just what they believed.
  EXPECT_EQ(info.subKeys, kKeys);
}

// Each SetValue is its own transaction, so every value read is wholly one iteration's; the six
// values of the entry together may mix two iterations, since nothing groups them.
TEST_F(RegistryProcessTest, ReadersSeeWholeValuesWhileAnotherProcessWrites) {
  std::unique_ptr<Registry> registry = OpenDb();
  ASSERT_NE(registry, nullptr);
  Writer writer("node", DbPath(), 0, dir_ + "/out.txt");
  ASSERT_TRUE(writer.Started());
  writer.Go();
  RegKey node;
  // Votes is the last name in kNodeValueNames, the order in which WriteNodeEntry writes, so once
  // it can be read the five others exist too.
  ASSERT_TRUE(WaitUntil([&] {
    uint32_t size = 0;
    return registry->OpenKey(registry->Root(RegRoot::kLocalMachine), "Nodes\\Node1",
                             kRegAccessRead, &node) == kErrorSuccess &&
           registry->QueryValue(node, "Votes", nullptr, nullptr, &size) == kErrorSuccess;
  }));

  // The highest number seen so far for each value name, starting at 0.
  std::map<std::string, uint32_t> last;
  std::set<uint32_t> clids;
  int mixed = 0;
  bool whole = true;
  ASSERT_TRUE(WaitUntil([&] {
    std::set<uint32_t> round;
    for (const char* name : regtest::kNodeValueNames) {
      uint32_t iteration = 0;
      std::string why;
      // After a failed read the && skips further reads, and the poll ends with this round.
      whole = whole && regtest::ReadNodeValue(*registry, node, name, &iteration, &why);
      EXPECT_TRUE(whole) << why;
      EXPECT_GE(iteration, last[name]) << name << " went back";
      last[name] = iteration;
      round.insert(iteration);
    }
    // Counts the rounds in which the six values carried more than one number. This is recorded but
    // not judged, as it is allowed.
    mixed += round.size() > 1;
    clids.insert(last["Clid"]);
    // Fifty different numbers in Clid show that the reads really overlapped with writes.
    return !whole || clids.size() >= 50;
  }));
  EXPECT_TRUE(whole);
  // Must come before Kill, after which it would be false in any case.
  EXPECT_TRUE(writer.Running()) << "the writer stopped early";
  writer.Kill(SIGTERM);
  RecordProperty("mixed_entries_seen", mixed);
}

// The value of every key under `path`, checked: well-formed, and for a churn key its own number.
void ExpectEntriesWhole(Registry& registry, const std::string& path) {
  RegKey parent;
  if (registry.OpenKey(registry.Root(RegRoot::kLocalMachine), path, kRegAccessRead, &parent) !=
      kErrorSuccess) {
    return;
  }
  std::string keyName;
  for (uint32_t k = 0; registry.EnumKey(parent, k, &keyName) == kErrorSuccess; ++k) {
    RegKey key;
    ASSERT_EQ(registry.OpenKey(parent, keyName, kRegAccessRead, &key), kErrorSuccess);
    std::string valueName;
    for (uint32_t v = 0; registry.EnumValue(key, v, &valueName) == kErrorSuccess; ++v) {
      uint32_t iteration = 0;
      std::string why;
      EXPECT_TRUE(regtest::ReadNodeValue(registry, key, valueName, &iteration, &why))
          << path << "\\" << keyName << ": " << why;
      if (keyName[0] == 'e') {
        // The key e17 must hold the number 17; a well-formed value of another entry would fail
        // here.
        EXPECT_EQ(std::string("e").append(std::to_string(iteration)), keyName);
      }
    }
  }
}

TEST_F(RegistryProcessTest, WriterKilledMidWritesLeavesAConsistentRegistry) {
  // The rounds use the same file, so the second and third writer start from what a killed one
  // left.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Writer writer("churn", DbPath(), 0, dir_ + "/out.txt");
    ASSERT_TRUE(writer.Started());
    writer.Go();
    {
      std::unique_ptr<Registry> watcher = OpenDb();
      ASSERT_NE(watcher, nullptr);
      // Twenty iterations put the kill in the middle of steady writing. A writer that ends by
      // itself stops the wait, and the status check below then fails.
      ASSERT_TRUE(WaitUntil([&] { return Clid(*watcher) >= 20 || !writer.Running(); }));
    }
    // The exact status proves that the signal ended it and not an error of its own.
    ASSERT_EQ(writer.Kill(SIGKILL), 128 + SIGKILL);

    sql::Database raw;
    ASSERT_EQ(raw.Open(DbPath(), std::chrono::seconds(5)), kErrorSuccess);
    // SQLite answers with the single row ok when it finds no damage in the file's structure.
    sql::Query check = raw.Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");

    std::unique_ptr<Registry> registry = OpenDb();
    ASSERT_NE(registry, nullptr);
    ExpectEntriesWhole(*registry, "Nodes");
    ExpectEntriesWhole(*registry, "Churn");
    RegKey node;
    ASSERT_EQ(registry->OpenKey(registry->Root(RegRoot::kLocalMachine), "Nodes\\Node1",
                                kReadWrite, &node),
              kErrorSuccess);
    // Shows that the file can still be written. It also puts Clid back to 1, so the wait for 20 in
    // the next round needs new writes.
    EXPECT_EQ(regtest::WriteNodeEntry(*registry, node, 1), kErrorSuccess);
  }
}

}  // namespace
}  // namespace platform
