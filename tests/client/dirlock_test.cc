// The registry lock of the node directory: the key and its values as other programs read them,
// ownership, another machine's registry, and two processes racing for the lock.
#include "client/dirlock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/regkey.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "service/status.h"
#include "tests/support/machine_root.h"

// Drives DNodeDirLock and checks its effect on the NodeDirectoryLock key, which the helpers read
// and write directly through CLRegKey. The key's existence is the lock itself, so the fixture
// clears the registry before each test; a key left behind would count as a held lock. The early
// tests work within one process and cover taking, refusal, ownership and release. The last one
// starts dirlock_peer processes through PeerGroup, opens their gate, and judges the race by their
// exit statuses and the owner left in the key.
extern char** environ;

namespace {

// The lock records the running program's name as its owner, so this must match the name of the
// test executable.
constexpr char kThisProgram[] = "client_dirlock_test";

struct LockValues {
  bool exists = false;
  std::string owner;
  std::string fromNode;
};

// The key as another program sees it; each value must be a REG_SZ.
LockValues ReadLockKey() {
  // No RK_CREATE here: creating the key while looking at it would itself make a lock.
  CLRegKey key("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  LockValues values;
  values.exists = key.Ok();
  if (!values.exists) return values;
  const CLRegValue owner = key.ReadValue("Owner");
  EXPECT_EQ(owner.type, platform::kRegSz);
  // The type is tested again because EXPECT_EQ does not stop the function; without this, the bytes
  // of another type would be read as text.
  if (owner.type == platform::kRegSz) values.owner = static_cast<const char*>(owner.data);
  const CLRegValue node = key.ReadValue("FromNode");
  EXPECT_EQ(node.type, platform::kRegSz);
  if (node.type == platform::kRegSz) values.fromNode = static_cast<const char*>(node.data);
  return values;
}

// Plants a lock without going through DNodeDirLock. A failed ASSERT returns only from this helper,
// and the calling test goes on.
void WriteLockKey(const std::string& owner, const std::string& fromNode) {
  CLRegKey key("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(key.Ok());
  ASSERT_TRUE(key.WriteString("Owner", owner.c_str()));
  ASSERT_TRUE(key.WriteString("FromNode", fromNode.c_str()));
}

class DirLockTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }
};

TEST_F(DirLockTest, TheKeyIsTheLockAndNamesItsHolder) {
  DNodeDirLock lock;
  ASSERT_EQ(lock.Acquire(), CLSTATUS_SUCCESS);
  LockValues held = ReadLockKey();
  ASSERT_TRUE(held.exists);
  EXPECT_EQ(held.owner, kThisProgram);
  EXPECT_EQ(held.fromNode, platform::ComputerName());
  EXPECT_TRUE(lock.IsMine());

  EXPECT_EQ(DNodeDirLock().Acquire(), CLSTATUS_NODEDIR_BUSY)
      << "not re-entrant, even for its holder";
  LockValues again = ReadLockKey();
  EXPECT_EQ(again.owner, held.owner);
  EXPECT_EQ(again.fromNode, held.fromNode);

  EXPECT_EQ(lock.Release(), CLSTATUS_SUCCESS);
  EXPECT_FALSE(ReadLockKey().exists);
  EXPECT_FALSE(lock.IsMine());
  EXPECT_EQ(lock.Acquire(), CLSTATUS_SUCCESS);
}

TEST_F(DirLockTest, ALockOfAnotherProgramIsNeitherTakenNorChanged) {
  WriteLockKey("trevel", platform::ComputerName());
  DNodeDirLock lock;
  EXPECT_EQ(lock.Acquire(), CLSTATUS_NODEDIR_BUSY);
  EXPECT_FALSE(lock.IsMine());
  const LockValues values = ReadLockKey();
  EXPECT_EQ(values.owner, "trevel");
  EXPECT_EQ(values.fromNode, platform::ComputerName());
}

TEST_F(DirLockTest, OwnershipIsThisProgramOnThisComputerWhateverTheCase) {
  std::string lowerComputer = platform::ComputerName();
  // The cast matters where char is signed: tolower is undefined for negative values other than
  // EOF.
  for (char& c : lowerComputer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string owner;
    std::string fromNode;
    bool mine;
  };
  const std::vector<Case> cases = {
      {kThisProgram, platform::ComputerName(), true},
      {"CLIENT_DIRLOCK_TEST", lowerComputer, true},
      {"cairnd", platform::ComputerName(), false},
      {kThisProgram, "FARNODE", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner + " on " + c.fromNode);
    testsupport::ClearRegistry();
    WriteLockKey(c.owner, c.fromNode);
    EXPECT_EQ(DNodeDirLock().IsMine(), c.mine);
  }
  testsupport::ClearRegistry();
  EXPECT_FALSE(DNodeDirLock().IsMine()) << "no key, no lock";
}

TEST_F(DirLockTest, ReleasingNoLockTouchesNothing) {
  CLRegKey sibling("NodeDirectory\\NODEA", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE);
  ASSERT_TRUE(sibling.Ok());
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  EXPECT_FALSE(ReadLockKey().exists);
  EXPECT_TRUE(CLRegKey("NodeDirectory\\NODEA", RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok());
}

// Another computer's registry has no transport on this platform yet: its lock can never be taken,
// and nothing is written here in its place. The local computer's own name is the local registry.
TEST_F(DirLockTest, AnotherComputersLockIsNotTakenHere) {
  DNodeDirLock remote("FARNODE");
  EXPECT_EQ(remote.Acquire(), ClStatus::Win32(platform::kErrorBadNetPath))
      << "unreachable, not busy";
  EXPECT_FALSE(ReadLockKey().exists);
  ASSERT_EQ(DNodeDirLock().Acquire(), CLSTATUS_SUCCESS);
  EXPECT_FALSE(remote.IsMine());
  EXPECT_EQ(remote.Release(), ClStatus::Win32(platform::kErrorBadNetPath));
  EXPECT_TRUE(ReadLockKey().exists);

  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  DNodeDirLock named(platform::ComputerName());
  EXPECT_EQ(named.Acquire(), CLSTATUS_SUCCESS);
  EXPECT_TRUE(named.IsMine());
}

// A registry that cannot be written (here: while a snapshot reads it, which refuses every write as
// a full disk does) is no lock held by someone else: the attempt says why and leaves nothing
// behind. A release that cannot be written leaves the key, and says why.
TEST_F(DirLockTest, ARegistryThatCannotBeWrittenIsNotAHeldLock) {
  DNodeDirLock lock;
  ASSERT_TRUE(RunRegSnapshot(
      [&] { EXPECT_EQ(lock.Acquire(), ClStatus::Win32(platform::kErrorAccessDenied)); }));
  EXPECT_FALSE(ReadLockKey().exists);

  ASSERT_EQ(lock.Acquire(), CLSTATUS_SUCCESS);
  ASSERT_TRUE(RunRegSnapshot(
      [&] { EXPECT_EQ(lock.Release(), ClStatus::Win32(platform::kErrorAccessDenied)); }));
  EXPECT_TRUE(lock.IsMine());
  EXPECT_EQ(lock.Release(), CLSTATUS_SUCCESS);
  EXPECT_FALSE(ReadLockKey().exists);
  EXPECT_EQ(lock.Release(), CLSTATUS_SUCCESS) << "no key to delete";
}

// dirlock_peer processes held at one gate (their shared standard input) until it closes.
class PeerGroup {
 public:
  explicit PeerGroup(int count) {
    int gate[2];
    // Close-on-exec keeps the write end out of the peers; a peer that inherited it would hold its
    // own input open and never see the end.
    if (pipe2(gate, O_CLOEXEC) != 0) return;
    for (int i = 0; i < count; ++i) Spawn(gate[0]);
    close(gate[0]);
    m_gate = gate[1];
  }
  ~PeerGroup() {
    // The gate must open before the wait, or a test that returned early would wait forever for
    // blocked peers. After Wait the list is empty, so no pid is waited for twice.
    Go();
    for (pid_t pid : m_pids) waitpid(pid, nullptr, 0);
  }
  PeerGroup(const PeerGroup&) = delete;
  PeerGroup& operator=(const PeerGroup&) = delete;

  size_t Started() const { return m_pids.size(); }
  void Go() {
    if (m_gate >= 0) close(m_gate);
    // Makes a second call, such as the destructor's, do nothing instead of closing a number that
    // may have been reused.
    m_gate = -1;
  }
  // The exit status of each peer, in the order they were started.
  std::vector<int> Wait() {
    std::vector<int> statuses;
    for (pid_t pid : m_pids) {
      int raw = 0;
      waitpid(pid, &raw, 0);
      // A peer killed by signal 9 gives 137, which cannot be mistaken for the 0 or 1 that a peer
      // returns.
      statuses.push_back(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
    }
    m_pids.clear();
    return statuses;
  }

 private:
  void Spawn(int gate) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so it survives into the peer as standard
    // input.
    posix_spawn_file_actions_adddup2(&actions, gate, STDIN_FILENO);
    std::string program = DIRLOCK_PEER_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) == 0) m_pids.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
  }

  std::vector<pid_t> m_pids;
  int m_gate = -1;
};

TEST_F(DirLockTest, OfTwoProcessesRacingExactlyOneTakesTheLock) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
    PeerGroup peers(2);
    ASSERT_EQ(peers.Started(), 2u);
    peers.Go();
    const std::vector<int> statuses = peers.Wait();
    const int taken = (statuses[0] == 0) + (statuses[1] == 0);
    ASSERT_EQ(taken, 1) << "exit statuses " << statuses[0] << " and " << statuses[1];
    EXPECT_EQ(ReadLockKey().owner, "dirlock_peer");
  }
}

}  // namespace
