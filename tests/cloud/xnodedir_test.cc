// The node directory store on a real stand-in engine: its two-layer lock and the start-up cleaning
// of a stale lock, a writer killed at random moments, instances, identifiers for joining nodes,
// changes with the engine told, the size limit of a cloud, walks that stop at an unreadable entry,
// the reset, the reverse map, display names, and the engine's reload of what the store wrote.
#include "cloud/xnodedir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "common/regkey.h"
#include "node/globals.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/cloud/nodedir_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/vortan_wire.h"

namespace nodedirtest {
namespace {

using testsupport::FactsText;
using testsupport::TestNode;
using Strings = std::vector<std::vector<std::string>>;

// The stale-lock test plants this as an owner, so it has to match the name the store uses for the
// running program. With any other value, the cases that expect the lock to be cleared would fail.
constexpr char kThisProgram[] = "cloud_nodedir_test";

// Opens without RK_CREATE, so asking never makes the key.
bool LockKeyExists() { return CLRegKey("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok(); }

std::string ReadLockOwner() {
  CLRegKey key("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  return key.ReadString("Owner", "");
}

// Plants only the registry half of the lock, as another program would have left it; the store's
// mutex is not touched. An ASSERT that fails in here ends this helper, not the test that called
// it.
void WriteLockKey(const std::string& owner, const std::string& fromNode) {
  CLRegKey key("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(key.WriteString("Owner", owner.c_str()));
  ASSERT_TRUE(key.WriteString("FromNode", fromNode.c_str()));
}

// Works in two steps: the tree below the key goes first, then the parent removes the key itself.
// An absent key skips the first step.
void DeleteKey(const char* name) {
  CLRegKey key(name, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  if (key.Ok()) {
    ASSERT_TRUE(key.DeleteTree());
  }
  CLRegKey engine("", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
  ASSERT_TRUE(engine.DeleteSubKey(name));
}

bool KeyExists(const char* name) { return CLRegKey(name, RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok(); }

uint32_t SubKeyCount(const char* name) {
  CLRegKey key(name, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  platform::RegKeyInfo info;
  EXPECT_TRUE(key.QueryInfo(&info));
  return info.subKeys;
}

// The reverse map's value for an identifier text; "" when there is none.
std::string Reverse(const char* clid) {
  // A value of another type reads as "" too, so a test that expects "" cannot tell it from a
  // missing one.
  CLRegKey key(kReverseNodeDirKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const CLRegValue value = key.ReadValue(clid);
  if (value.type != platform::kRegSz) return {};
  return static_cast<const char*>(value.data);
}

// RK_VOLATILE gives the key the same lifetime as the map the store makes, which does not survive a
// change of boot id.
void SetReverse(const char* clid, const char* name) {
  CLRegKey key(kReverseNodeDirKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE | RK_VOLATILE);
  ASSERT_TRUE(key.WriteString(clid, name));
}

// Writes the entry straight to the registry. Unlike AddNode, it neither tells the engine nor
// advances the instance, so tests use it to set up a directory without side effects.
void Write(const DNodeFacts& facts) { ASSERT_EQ(WriteEntry(facts, false), CLSTATUS_SUCCESS); }

// ---- The lock ----

TEST_F(NodeDirTest, TheLockIsTheMutexThenTheRegistryKey) {
  ASSERT_TRUE(m_store->TryLock());
  EXPECT_TRUE(m_store->DbIsMine());
  EXPECT_TRUE(LockKeyExists());
  bool otherTook = true;
  bool otherMine = true;
  std::thread([&] {
    otherTook = m_store->TryLock();
    otherMine = m_store->DbIsMine();
  }).join();
  EXPECT_FALSE(otherTook) << "the lock is never waited for";
  EXPECT_FALSE(otherMine);
  m_store->Unlock();
  EXPECT_FALSE(m_store->DbIsMine());
  EXPECT_FALSE(LockKeyExists());

  // Another program's lock: the attempt fails and lets the mutex go again.
  WriteLockKey("trevel", platform::ComputerName());
  EXPECT_FALSE(m_store->TryLock());
  EXPECT_FALSE(m_store->DbIsMine());
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  std::thread([&] {
    otherTook = m_store->TryLock();
    if (otherTook) m_store->Unlock();
  }).join();
  EXPECT_TRUE(otherTook);
}

// A registry that cannot be written (here: while a snapshot reads it, which refuses every write
// as a full disk does) is not passed off as a busy directory: the refusal carries the registry's
// error, reported once for the series however often the lock is tried, and the next lock taken
// ends the series. A lock held by another program meanwhile neither reports nor ends it.
TEST_F(NodeDirTest, ALockTheRegistryCannotRecordIsRefusedWithItsErrorReportedOnce) {
  const ClStatus denied = ClStatus::Win32(platform::kErrorAccessDenied);
  ClStatus refusal;
  ASSERT_TRUE(RunRegSnapshot([&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_FALSE(m_store->TryLock(&refusal)) << attempt;
      EXPECT_EQ(refusal, denied) << attempt;
    }
  }));
  EXPECT_FALSE(m_store->DbIsMine());
  EXPECT_FALSE(LockKeyExists());
  EXPECT_EQ(EventStrings(CMEV_NODEDIRWRITE), (Strings{{StatusText(denied).Text()}}));

  WriteLockKey("trevel", platform::ComputerName());
  EXPECT_FALSE(m_store->TryLock(&refusal));
  EXPECT_EQ(refusal, CLSTATUS_NODEDIR_BUSY) << "another program's lock";
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  EXPECT_TRUE(EventStrings(CMEV_NODEDIRWRITEOK).empty());

  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(m_store->TryLock(&refusal)) << round;
    EXPECT_EQ(refusal, CLSTATUS_SUCCESS);
    m_store->Unlock();
  }
  EXPECT_EQ(EventStrings(CMEV_NODEDIRWRITEOK).size(), 1u);
  EXPECT_EQ(EventStrings(CMEV_NODEDIRWRITE).size(), 1u);
}

// A release that cannot be written leaves this store's registry lock behind; the next take
// deletes it first instead of finding the directory busy for good.
TEST_F(NodeDirTest, ARegistryLockWhoseReleaseFailedIsDeletedByTheNextTake) {
  ASSERT_TRUE(m_store->TryLock());
  ASSERT_TRUE(RunRegSnapshot([&] { m_store->Unlock(); }));
  EXPECT_FALSE(m_store->DbIsMine());
  EXPECT_TRUE(LockKeyExists());
  EXPECT_EQ(EventStrings(CMEV_NODEDIRWRITE).size(), 1u);

  { HeldLock taken(*m_store); }
  EXPECT_FALSE(LockKeyExists());
  EXPECT_EQ(EventStrings(CMEV_NODEDIRWRITEOK).size(), 1u);

  // Unless another program deleted it meanwhile and took the lock for itself.
  ASSERT_TRUE(m_store->TryLock());
  ASSERT_TRUE(RunRegSnapshot([&] { m_store->Unlock(); }));
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  WriteLockKey("trevel", platform::ComputerName());
  EXPECT_FALSE(m_store->TryLock());
  EXPECT_EQ(ReadLockOwner(), "trevel");
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  HeldLock taken(*m_store);
}

TEST_F(NodeDirTest, AStoreClearsOnlyTheLockItsOwnProgramLeftOnThisNode) {
  struct Case {
    std::string owner;
    std::string fromNode;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {kThisProgram, platform::ComputerName(), true},
      {"CLOUD_NODEDIR_TEST", platform::ComputerName(), true},
      {"cairnd", platform::ComputerName(), false},
      {kThisProgram, "FARNODE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner + " on " + c.fromNode);
    m_store.reset();
    EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
    WriteLockKey(c.owner, c.fromNode);
    m_store = std::make_unique<DExtNodeDir>(m_vif);
    EXPECT_EQ(LockKeyExists(), !c.cleared);
    const bool taken = m_store->TryLock();
    EXPECT_EQ(taken, c.cleared);
    if (taken) m_store->Unlock();
  }
}

TEST_F(NodeDirTest, ALockLeftByADeadProgramIsClearedWhenThatProgramStartsAgain) {
  // The peer exits with status 0 here yet leaves its lock key behind, which is what the next
  // assertion relies on.
  testsupport::Program crashed(NODEDIR_PEER_PATH, testsupport::TestMachineRoot(), {"crash"});
  ASSERT_EQ(crashed.WaitExit(), 0) << crashed.Stderr();
  ASSERT_TRUE(LockKeyExists());
  EXPECT_FALSE(m_store->TryLock()) << "another program's lock";

  testsupport::Program restarted(NODEDIR_PEER_PATH, testsupport::TestMachineRoot(), {"start"});
  EXPECT_EQ(restarted.WaitExit(), 0) << "its new store cleared the old lock and took it";
  EXPECT_FALSE(LockKeyExists());
  // The store made before the crash can take the lock again once the restarted peer has released
  // it.
  HeldLock lock(*m_store);
}

// A program that died between creating the key and recording itself (as one could before both
// became one registry transaction) left a lock that nobody would ever release.
TEST_F(NodeDirTest, ALockThatNamesNoHolderIsTakenAtTheNextStart) {
  // The cast gives both elements the same type; a plain nullptr beside a string literal would not
  // form a list the loop can deduce.
  for (const char* owner : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(owner == nullptr ? "no Owner value" : "an empty Owner");
    {
      CLRegKey key("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE);
      ASSERT_TRUE(key.Ok());
      ASSERT_TRUE(key.WriteString("FromNode", platform::ComputerName().c_str()));
      if (owner != nullptr) {
        ASSERT_TRUE(key.WriteString("Owner", owner));
      }
    }
    // TryLock does not clean up by itself. Even a lock without a holder refuses this store,
    // because only the making of a new store clears one.
    EXPECT_FALSE(m_store->TryLock()) << "the store made before the lock was left keeps away";
    testsupport::Program started(NODEDIR_PEER_PATH, testsupport::TestMachineRoot(), {"start"});
    EXPECT_EQ(started.WaitExit(), 0) << "its new store cleared the lock and took it";
    EXPECT_FALSE(LockKeyExists());
  }
}

// A program killed at random moments while it takes the lock and adds, changes and deletes
// entries: after every kill, a walk reaches the end through whole entries only, and a lock left
// behind names its holder, so that the holder's next start clears it.
TEST_F(NodeDirTest, AWriterKilledAtAnyMomentLeavesWholeEntriesAndAnOwnedLock) {
  constexpr int kKills = 40;
  // The delays follow the test run's own seed, so a run with the same seed draws the same sequence
  // of delays.
  std::minstd_rand random(static_cast<uint32_t>(testing::UnitTest::GetInstance()->random_seed()));
  for (int kill = 0; kill < kKills; ++kill) {
    testsupport::Program writer(NODEDIR_PEER_PATH, testsupport::TestMachineRoot(), {"churn"});
    // Waits until the writer reports that it is at work. A kill before that could find no entry
    // written, and the check for at least one entry below would fail without any damage to the
    // directory.
    ASSERT_TRUE(testsupport::WaitFor([&] { return writer.Stderr().find("churning") != std::string::npos; }))
        << writer.Stderr();
    // A delay of 0 to 29999 microseconds, so the kill can land in any phase of the writer's
    // rounds.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    writer.Signal(SIGKILL);
    // A status of 128 plus the signal number, here 137, shows that the kill ended the writer and
    // that it had not already stopped by itself.
    ASSERT_EQ(writer.WaitExit(), 128 + SIGKILL) << writer.Stderr();
    // The walk starts without taking the lock, which the dead writer may have left behind. Nothing
    // is reset between rounds, so each writer starts on what the previous kill left.
    DirectoryEnumerator walk;
    int entries = 0;
    while (walk.Next()) ++entries;
    // Next returns false both at the end and at an entry it cannot read; only Failure tells the
    // two apart.
    ASSERT_EQ(walk.Failure(), CLSTATUS_SUCCESS) << "kill " << kill << ": the walk stopped after "
                                                << entries << " entries";
    EXPECT_GT(entries, 0) << "kill " << kill << ": the writer's first round wrote one";
    ASSERT_FALSE(DNodeDirLock().IsOwnerless()) << "kill " << kill;
  }
}

// ---- Instances ----

TEST_F(NodeDirTest, TheNextInstanceFollowsTheStoredOneOnAnAnchor) {
  // In each row, current is what CurrentInstance must return and next what NextInstance must
  // return for the value that store put in the registry.
  struct Case {
    const char* what;
    bool anchor;
    std::function<void()> store;
    uint32_t current;
    uint32_t next;
  };
  // Returns a function instead of storing at once, because the value may only be written after the
  // loop has deleted the previous one. The instance is captured by value since the outer call has
  // ended by then.
  const auto stored = [this](uint32_t instance) { return [this, instance] { StoreInstance(instance); }; };
  // After 41 comes 42. After 0xFFFFFFFF the sum would wrap to 0, so the count goes on at 1. A
  // stored 0 or a value of the wrong type gives BADINSTANCE, while no value at all gives 1. The
  // non-anchor row has 41 in the registry, but the store does not use it.
  const std::vector<Case> cases = {
      {"nothing stored", true, [] {}, 0, 1},
      {"41", true, stored(41), 41, 42},
      {"the last instance before the wrap", true, stored(0xFFFFFFFF), 0xFFFFFFFF, 1},
      {"a stored 0", true, stored(0), 0, BADINSTANCE},
      {"a string", true,
       [] {
         CLRegKey key(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
         ASSERT_TRUE(key.WriteString(kDirectoryInstanceValue, "41"));
       },
       0, BADINSTANCE},
      {"a non-anchor", false, stored(41), 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes what the previous case stored. The result is not checked because there may be no
    // value yet.
    CLRegKey(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN).DeleteValue(kDirectoryInstanceValue);
    c.store();
    // The published facts decide whether the store counts as an anchor, and a new store is made
    // for each case so that no instance held in memory carries over.
    testsupport::PublishLocalFacts(TestNode("NODEA", 0, c.anchor));
    m_store = std::make_unique<DExtNodeDir>(m_vif);
    EXPECT_EQ(m_store->NextInstance(), c.next);
    EXPECT_EQ(m_store->NextInstance(), c.next) << "only SetInstance advances the instance";
    EXPECT_EQ(m_store->CurrentInstance(), c.current);
  }
}

TEST_F(NodeDirTest, SetInstanceStoresOnAnAnchorAndAlwaysTellsTheEngine) {
  {
    // The lock is held just for the change; the reads below run after it has been released.
    HeldLock lock(*m_store);
    EXPECT_TRUE(m_store->SetInstance(42));
  }
  EXPECT_EQ(StoredInstance(), 42u);
  EXPECT_EQ(EngineInstance(), 42u);
  EXPECT_EQ(m_store->CurrentInstance(), 42u);
  EXPECT_EQ(m_store->NextInstance(), 43u);
  {
    HeldLock lock(*m_store);
    // The call returns false, yet the change is carried out: the next two checks find 0 both in
    // the registry and in the engine.
    EXPECT_FALSE(m_store->SetInstance(BADINSTANCE));
  }
  EXPECT_EQ(StoredInstance(), 0u);
  EXPECT_EQ(EngineInstance(), 0u);

  BecomeNonAnchor();
  {
    HeldLock lock(*m_store);
    EXPECT_TRUE(m_store->SetInstance(7));
  }
  // The 0 is left from the step before. Had the non-anchor written its instance, this would read
  // 7.
  EXPECT_EQ(StoredInstance(), 0u) << "a non-anchor keeps its instance in memory";
  EXPECT_EQ(EngineInstance(), 7u);
  EXPECT_EQ(m_store->CurrentInstance(), 7u);
}

// ---- Identifiers for joining nodes ----

TEST_F(NodeDirTest, JoiningNodesTakeTheLowestFreeMemberOfTheGroup) {
  // Starts with empty local facts, so no node is published when the creator asks for its
  // identifiers.
  testsupport::PublishLocalFacts(DNodeFacts());
  HeldLock lock(*m_store);
  DNodeFacts creator;
  // The address comes in with port 1234, but the entry gets 7317, as checked below; the caller's
  // port is not kept.
  ASSERT_EQ(m_store->NewNodeFacts("NODEA", &creator, DNetAddr::Inet(6, {192, 0, 2, 10}, 1234), true,
                                  NODE_TYPE_NT_SERVER, 1),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(creator.Clid().ToText(), "0.0");
  EXPECT_FALSE(creator.PermaClid().IsNull());
  EXPECT_EQ(creator.NetAddr().ToText(), "192.0.2.10:7317") << "the entry records the engine's port";
  EXPECT_EQ(creator.DbInstance(), 1u);
  EXPECT_TRUE(creator.IsAnchor());
  EXPECT_EQ(creator.Votes(), 1u);
  // Published before the add, so that the store acts for an anchor from here on.
  testsupport::PublishLocalFacts(creator);
  ASSERT_EQ(m_store->AddNode(&creator), CLSTATUS_SUCCESS);

  // Collects the permanent identifiers handed out so far; each joiner's must differ from all of
  // them.
  std::vector<DPermaClid> permas = {creator.PermaClid()};
  for (const char* name : {"NODEB", "NODEC", "NODED"}) {
    DNodeFacts joiner;
    ASSERT_EQ(m_store->NewNodeFacts(name, &joiner, DNetAddr::Inet(6, {192, 0, 2, 20}, 7358), false,
                                    NODE_TYPE_WIN95, 9),
              CLSTATUS_SUCCESS);
    EXPECT_EQ(joiner.Votes(), 0u) << "a non-anchor has no votes";
    for (DPermaClid used : permas) EXPECT_NE(joiner.PermaClid(), used);
    permas.push_back(joiner.PermaClid());
    // Adding each joiner before the next one asks is what makes its number taken. NewNodeFacts
    // alone reserves nothing, and without the add the next joiner would get the same member.
    ASSERT_EQ(m_store->AddNode(&joiner), CLSTATUS_SUCCESS);
  }
  DNodeFacts read;
  ASSERT_EQ(ReadEntry("NODED", &read), CLSTATUS_SUCCESS);
  // The creator has member 0, NODEB 1 and NODEC 2, so NODED gets 3.
  EXPECT_EQ(read.Clid().ToText(), "0.3");

  // Frees member 1 while 0, 2 and 3 stay in use. The next node must then get 1, not 4.
  ASSERT_EQ(m_store->RemoveNode("NODEB"), CLSTATUS_SUCCESS);
  DNodeFacts reuse;
  ASSERT_EQ(m_store->NewNodeFacts("ABCDEFGHIJKLMNOPQ", &reuse, DNetAddr::Inet(6, {192, 0, 2, 30}, 0), false,
                                  NODE_TYPE_NT_WORKSTATION, 0),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(reuse.Clid().ToText(), "0.1") << "a removed member number is the lowest free one";
  // The name passed in has 17 characters and is cut to 15.
  EXPECT_EQ(reuse.NodeName(), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(reuse.DbInstance(), m_store->CurrentInstance() + 1);
}

TEST_F(NodeDirTest, NoIdentifiersForAFullOrUnreadableDirectoryOrABadAddress) {
  HeldLock lock(*m_store);
  const DNetAddr address = DNetAddr::Inet(6, {192, 0, 2, 20}, 7358);
  DNodeFacts facts;
  // Neither a default address nor one made with 5 in place of 6 as its first argument yields
  // identifiers, even though the directory has room.
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, DNetAddr(), false, 0, 0), CLSTATUS_CONMANFAIL);
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, DNetAddr::Inet(5, {192, 0, 2, 20}, 1), false, 0, 0),
            CLSTATUS_CONMANFAIL);

  // Fills every member number of the group directly in the registry, under the names N0, N1 and so
  // on.
  for (int member = 0; member < DClid::GROUP_SIZE; ++member) {
    Write(TestNode(std::string("N").append(std::to_string(member)), member, false));
  }
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, address, false, 0, 0), CLSTATUS_DIRFULL);
  // With all others in use, the one gap is the only possible answer, so deleting N40 must yield
  // 0.40.
  ASSERT_EQ(DeleteEntry("N40"), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_store->NewNodeFacts("NODEX", &facts, address, false, 0, 0), CLSTATUS_SUCCESS);
  EXPECT_EQ(facts.Clid().ToText(), "0.40");

  // Spoils N3 so that it cannot be read. Member 40 is still free, since NewNodeFacts wrote nothing
  // above, but the store gives out no number it cannot check against every entry.
  CLRegKey("NodeDirectory\\N3", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN).WriteDword("Type", 5);
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, address, false, 0, 0), CLSTATUS_UNKNOWN)
      << "an entry that cannot be read may hold any member number";
}

// ---- Changes ----

TEST_F(NodeDirTest, ChangesReachTheRegistryTheEngineAndTheInstance) {
  // Starting from 5, the add, the change and the removal below must each advance the instance by
  // one: 6, 7, 8.
  StoreInstance(5);
  HeldLock lock(*m_store);
  DNodeFacts b = TestNode("NODEB", 1, true, 3);
  ASSERT_EQ(m_store->AddNode(&b), CLSTATUS_SUCCESS);
  // AddNode writes the new instance into the caller's facts as well, which is why they can be
  // compared with the engine's and the registry's copies below.
  EXPECT_EQ(b.DbInstance(), 6u);
  EXPECT_EQ(StoredInstance(), 6u);
  EXPECT_EQ(EngineInstance(), 6u);
  ASSERT_TRUE(EngineEntry(b.Clid()));
  EXPECT_EQ(FactsText(*EngineEntry(b.Clid())), FactsText(b));
  DNodeFacts read;
  ASSERT_EQ(ReadEntry("NODEB", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(FactsText(read), FactsText(b));

  // A changed copy with the same identifiers, so that b can still be used to look the entry up in
  // the engine.
  DNodeFacts moved = b;
  moved.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, 9}, 7317));
  ASSERT_EQ(m_store->ChangeNode(&moved), CLSTATUS_SUCCESS);
  EXPECT_EQ(moved.DbInstance(), 7u);
  EXPECT_EQ(StoredInstance(), 7u);
  EXPECT_EQ(EngineEntry(b.Clid())->NetAddr().ToText(), "127.0.0.9:7317");
  ASSERT_EQ(ReadEntry("NODEB", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(read.NetAddr().ToText(), "127.0.0.9:7317");

  // The lower-case name must find NODEB, as node names are matched without regard to case.
  ASSERT_EQ(m_store->RemoveNode("nodeb"), CLSTATUS_SUCCESS);
  EXPECT_EQ(StoredInstance(), 8u);
  EXPECT_EQ(EngineInstance(), 8u);
  EXPECT_FALSE(EngineEntry(b.Clid()));
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
}

TEST_F(NodeDirTest, AFailedStepEndsTheChangeWithoutAdvancingTheInstance) {
  // Only the first add succeeds and takes the instance from 5 to 6. Everything after it fails, so
  // 6 is also the value expected at the end.
  StoreInstance(5);
  HeldLock lock(*m_store);
  DNodeFacts b = TestNode("NODEB", 1, false);
  ASSERT_EQ(m_store->AddNode(&b), CLSTATUS_SUCCESS);
  DNodeFacts read;

  // Name and member number are new; only the permanent identifier is already in use, and that is
  // enough to refuse the node before anything is written.
  DNodeFacts samePerma = TestNode("NODEC", 2, false);
  samePerma.SetPermaClid(b.PermaClid());
  EXPECT_EQ(m_store->AddNode(&samePerma), CLSTATUS_DUPLICLID);
  EXPECT_EQ(ReadEntry("NODEC", &read), CLSTATUS_UNKNOWN_NODE);
  // Here only the name collides; member 3 and the permanent identifier are its own.
  DNodeFacts sameName = TestNode("NODEB", 3, false);
  EXPECT_EQ(m_store->AddNode(&sameName), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(m_store->RemoveNode("NODEX"), CLSTATUS_UNKNOWN_NODE);
  EXPECT_EQ(EngineClids(), std::vector<DClid>{b.Clid()});

  // The engine refuses after the registry took the change: the registry keeps it.
  DNodeFacts known = TestNode("NODED", 4, false);
  // Puts NODED into the engine without the store. The store's checks read the registry and find no
  // conflict, so the refusal comes from the engine, after the entry was written.
  ASSERT_EQ(m_vif.JNodeDirAdd(known), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_store->AddNode(&known), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(ReadEntry("NODED", &read), CLSTATUS_SUCCESS);
  // Neither the registry nor the engine knows NODEE. ChangeNode writes the entry all the same, and
  // then the engine reports that there is no such member.
  DNodeFacts unknown = TestNode("NODEE", 5, false);
  EXPECT_EQ(m_store->ChangeNode(&unknown), CLSTATUS_NOTMEMBER);
  EXPECT_EQ(ReadEntry("NODEE", &read), CLSTATUS_SUCCESS);

  EXPECT_EQ(StoredInstance(), 6u);
  EXPECT_EQ(EngineInstance(), 6u);
}

// ---- The size of a cloud, and entries that cannot be read ----

// Entries that take no member number of the group (members 100 and up), as spoofed notices
// could have added: the directory is full all the same.
void FillWithOtherMembers(int count) {
  // With 64 entries this uses members 100 to 163.
  for (int i = 0; i < count; ++i) Write(TestNode(std::string("X").append(std::to_string(i)), 100 + i, false));
}

TEST_F(NodeDirTest, NoNodeJoinsADirectoryThatHoldsAWholeCloud) {
  FillWithOtherMembers(DClid::GROUP_SIZE);
  HeldLock lock(*m_store);
  const DNetAddr address = DNetAddr::Inet(6, {192, 0, 2, 20}, 7358);
  DNodeFacts facts;
  // Every member number of the group is still free, so the refusal can only come from the number
  // of entries.
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, address, false, 0, 0), CLSTATUS_DIRFULL);
  DNodeFacts b = TestNode("NODEB", 1, false);
  EXPECT_EQ(m_store->AddNode(&b), CLSTATUS_DIRFULL);
  DNodeFacts read;
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
  EXPECT_TRUE(EngineClids().empty());

  // Leaves 63 entries. NewNodeFacts adds none, so the place is still there for NODEB.
  ASSERT_EQ(DeleteEntry("X7"), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_store->NewNodeFacts("NODEX", &facts, address, false, 0, 0), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_store->AddNode(&b), CLSTATUS_SUCCESS) << "the 64th entry";
}

// An entry key at the second place whose values are missing or malformed, written straight
// through the registry: a walk visits the first entry, then ends with the failed read's status,
// and what needs the whole directory fails with it.
TEST_F(NodeDirTest, AWalkThatStopsAtAnUnreadableEntryFailsWithItsStatus) {
  struct Case {
    const char* what;
    bool whole;  // written whole first, then spoilt
    std::function<void(CLRegKey&)> spoil;
  };
  const Case cases[] = {
      {"no values", false, [](CLRegKey&) {}},
      {"a short address", true, [](CLRegKey& key) { ASSERT_TRUE(key.WriteBinary("NetAddr", "\x02\x00", 2)); }},
      {"an unknown type", true, [](CLRegKey& key) { ASSERT_TRUE(key.WriteDword("Type", 5)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case starts with an empty directory, as the previous one left a spoilt key and NODED
    // behind.
    DeleteKey(kNodeDirectoryKey);
    Write(TestNode("NODEB", 1, false));
    if (k.whole) Write(TestNode("NODEC", 3, false));
    {
      // For the case without values this creates a bare key; for the others it opens the entry
      // just written. The block closes the key before the store walks the directory.
      CLRegKey bad("NodeDirectory\\NODEC", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
      ASSERT_TRUE(bad.Ok());
      k.spoil(bad);
    }
    Write(TestNode("NODED", 4, false));
    std::vector<std::string> visited;
    // The visitor returns true to go on, so the walk ends at the spoilt key and not by the
    // visitor's choice. NODED lies behind it and is never seen.
    EXPECT_EQ(m_store->ForEachEntry([&](const DNodeFacts& entry) {
      visited.emplace_back(entry.NodeName());
      return true;
    }), CLSTATUS_ILLEGALDIRENT);
    EXPECT_EQ(visited, std::vector<std::string>{"NODEB"});
    // This visitor stops at NODEB, before the bad key is reached, so there is no failure to
    // report.
    EXPECT_EQ(m_store->ForEachEntry([](const DNodeFacts&) { return false; }), CLSTATUS_SUCCESS)
        << "a walk its visitor ends is whole as far as it went";

    // NODED's identifier lies past the entry that cannot be read.
    HeldLock lock(*m_store);
    // The twin has the same member number as NODED. The search for duplicates cannot get that far,
    // so the add must fail instead of taking the number for free, and nothing may be written.
    DNodeFacts twin = TestNode("NODEE", 4, false);
    EXPECT_EQ(m_store->AddNode(&twin), CLSTATUS_ILLEGALDIRENT);
    DNodeFacts read;
    EXPECT_EQ(ReadEntry("NODEE", &read), CLSTATUS_UNKNOWN_NODE);
  }
  DeleteKey(kNodeDirectoryKey);
  EXPECT_EQ(m_store->ForEachEntry([](const DNodeFacts&) {
    ADD_FAILURE() << "no directory, nothing to visit";
    return true;
  }), CLSTATUS_SUCCESS);
}

// ---- Reset ----

TEST_F(NodeDirTest, AResetEmptiesTheDirectoryKeepingTheKeyOnlyWhenAsked) {
  // The lookup makes the reverse map, so there is one for the reset to remove, and reading the
  // instance shows that the store knows 9 before the reset.
  const auto fill = [this] {
    Write(TestNode("NODEB", 1, false));
    Write(TestNode("NODEC", 2, true));
    StoreInstance(9);
    DNodeFacts found;
    EXPECT_TRUE(m_store->LookupClid(DClid::FromValue(2), &found));
    EXPECT_EQ(m_store->CurrentInstance(), 9u);
  };
  fill();
  EXPECT_EQ(m_store->ResetDirectory(true), CLSTATUS_SUCCESS);
  EXPECT_TRUE(KeyExists(kNodeDirectoryKey));
  EXPECT_EQ(SubKeyCount(kNodeDirectoryKey), 0u);
  // When the key is kept, the instance is stored as 0 and not deleted, and a stored 0 makes
  // NextInstance return BADINSTANCE.
  EXPECT_EQ(StoredInstance(), 0u);
  EXPECT_EQ(m_store->CurrentInstance(), 0u);
  EXPECT_EQ(m_store->NextInstance(), BADINSTANCE) << "a directory about to be filled has no instance yet";

  fill();
  EXPECT_EQ(m_store->ResetDirectory(false), CLSTATUS_SUCCESS);
  EXPECT_FALSE(KeyExists(kNodeDirectoryKey));
  EXPECT_FALSE(KeyExists(kReverseNodeDirKey));
  // Without the key the value is gone altogether. The store then behaves as if nothing had ever
  // been stored, and the count starts again at 1.
  EXPECT_EQ(StoredInstance(), std::nullopt);
  EXPECT_EQ(m_store->NextInstance(), 1u);

  EXPECT_EQ(m_store->ResetDirectory(false), CLSTATUS_SUCCESS) << "nothing to delete";
  // Without the parameters key there is nowhere to store the 0. The reset must still succeed and
  // make the directory key.
  DeleteKey(kParametersKey);
  EXPECT_EQ(m_store->ResetDirectory(true), CLSTATUS_SUCCESS);
  EXPECT_TRUE(KeyExists(kNodeDirectoryKey));
  EXPECT_FALSE(KeyExists(kParametersKey)) << "the parameters are not made by a reset";
}

// ---- The reverse map and display names ----

TEST_F(NodeDirTest, ALookupMapsEveryEntryItPasses) {
  Write(TestNode("NODEB", 1, false));
  Write(TestNode("NODEC", 2, false));
  Write(TestNode("NODED", 3, false));
  DNodeFacts found;
  // The walk passes NODEB on its way to NODEC and writes a reverse value for both.
  ASSERT_TRUE(m_store->LookupClid(DClid::FromValue(2), &found));
  EXPECT_EQ(FactsText(found), FactsText(TestNode("NODEC", 2, false)));
  EXPECT_EQ(Reverse("0.1"), "NODEB");
  EXPECT_EQ(Reverse("0.2"), "NODEC");
  EXPECT_EQ(Reverse("0.3"), "") << "the walk stops where it found the identifier";
  // No entry has member 7, so the walk runs to the end and maps NODED in passing. A miss leaves no
  // value for the identifier that was looked for.
  EXPECT_FALSE(m_store->LookupClid(DClid::FromValue(7), &found));
  EXPECT_EQ(Reverse("0.3"), "NODED");
  EXPECT_EQ(Reverse("0.7"), "");
}

TEST_F(NodeDirTest, AStaleReverseValueIsFoundOutAndFixedOrDeleted) {
  Write(TestNode("NODEB", 1, false));
  Write(TestNode("NODEC", 2, false));
  struct Case {
    const char* clid;
    const char* stale;
    bool found;
    const char* after;
  };
  // In the first row, the value for 0.1 names NODEC, whose identifier is 0.2. The mismatch sends
  // the lookup to the entries, where it finds NODEB and corrects the value. In the last row no
  // entry matches, so the value is deleted.
  const Case cases[] = {
      {"0.1", "NODEC", true, "NODEB"},  // names an entry that now has another identifier
      {"0.2", "NODEZ", true, "NODEC"},  // names no entry at all
      {"0.9", "NODEB", false, ""},      // an identifier no entry has any more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clid);
    SetReverse(c.clid, c.stale);
    DNodeFacts found;
    // Drops the leading "0." and converts the rest, so "0.9" becomes member 9.
    const DClid clid = DClid::FromValue(static_cast<uint32_t>(std::stoul(std::string(c.clid).substr(2))));
    EXPECT_EQ(m_store->LookupClid(clid, &found), c.found);
    if (c.found) {
      EXPECT_EQ(found.Clid(), clid);
    }
    EXPECT_EQ(Reverse(c.clid), c.after);
  }
}

// A restart of the machine drops volatile keys: another registry opened with another boot id does
// what the next boot's first program does.
TEST_F(NodeDirTest, TheReverseMapIsRebuiltAfterTheMachineRestarts) {
  Write(TestNode("NODEB", 1, false));
  DNodeFacts found;
  ASSERT_TRUE(m_store->LookupClid(DClid::FromValue(1), &found));
  ASSERT_EQ(Reverse("0.1"), "NODEB");

  const char* boot = getenv("TREVEL_BOOT_ID");
  // Copied before the variable is set, because setenv may invalidate the pointer that getenv
  // returned.
  const std::string saved = boot ? boot : "";
  setenv("TREVEL_BOOT_ID", "the-next-boot", 1);
  uint32_t error = 0;
  // Opening the file under another boot id is what drops the volatile keys. The registry object
  // itself is not needed and goes away at once; the old boot id is put back before the checks.
  EXPECT_NE(platform::Registry::OpenFile(testsupport::TestMachineRoot() + "/registry.db", &error), nullptr);
  if (saved.empty()) {
    unsetenv("TREVEL_BOOT_ID");
  } else {
    setenv("TREVEL_BOOT_ID", saved.c_str(), 1);
  }
  EXPECT_FALSE(KeyExists(kReverseNodeDirKey));
  EXPECT_TRUE(KeyExists(kNodeDirectoryKey));

  // With the map gone, the lookup has to walk the entries, and it writes the value again on the
  // way.
  ASSERT_TRUE(m_store->LookupClid(DClid::FromValue(1), &found));
  EXPECT_EQ(found.NodeName(), "NODEB");
  EXPECT_EQ(Reverse("0.1"), "NODEB");
}

TEST_F(NodeDirTest, DisplayNamesComeFromTheDirectoryOfAnAnchor) {
  Write(TestNode("NODEB", 1, false));
  EXPECT_EQ(m_store->NodeNameOf(DClid::FromValue(1)), "NODEB");
  // An identifier without an entry is shown as its own text.
  EXPECT_EQ(m_store->NodeNameOf(DClid::FromValue(9)), "0.9");
  BecomeNonAnchor();
  // The entry for member 1 is still in the registry, but a non-anchor does not use it for names.
  EXPECT_EQ(m_store->NodeNameOf(DClid::FromValue(1)), "0.1");
}

// ---- The engine's reload ----

TEST_F(NodeDirTest, TheEngineReloadsWhatTheStoreWrote) {
  HeldLock lock(*m_store);
  DNodeFacts b = TestNode("NODEB", 1, true, 2);
  // The votes carry the mark bit beside the count, and both must come through the registry and the
  // reload unchanged.
  b.SetVotes(VOTES_ANCHOR_MARK | 2);
  DNodeFacts c = TestNode("NODEC", 2, false);
  ASSERT_EQ(m_store->AddNode(&b), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_store->AddNode(&c), CLSTATUS_SUCCESS);
  // Empties the engine only. What it holds after the reload must therefore have come from the
  // registry.
  ASSERT_EQ(m_vif.JNodeDirReset(kNodeDirResetEmpty), CLSTATUS_SUCCESS);
  ASSERT_TRUE(EngineClids().empty());

  ASSERT_EQ(m_store->ResyncEngine(true), CLSTATUS_SUCCESS);
  // The two adds brought the instance to 1 and 2, and the reload with an increment makes it 3. The
  // event below carries the same number.
  EXPECT_EQ(StoredInstance(), 3u);
  EXPECT_EQ(EngineInstance(), 3u);
  EXPECT_EQ(m_store->CurrentInstance(), 3u);
  ASSERT_EQ(EngineClids(), (std::vector<DClid>{b.Clid(), c.Clid()}));
  EXPECT_EQ(FactsText(*EngineEntry(b.Clid())), FactsText(b));
  EXPECT_EQ(FactsText(*EngineEntry(c.Clid())), FactsText(c));
  EXPECT_EQ(EventStrings(CMEV_VORTSYNCDIR), (std::vector<std::vector<std::string>>{{"3"}}));
}

TEST_F(NodeDirTest, TheReloadAdvancesTheStoredInstanceOnlyWhenAsked) {
  struct Case {
    std::optional<uint32_t> stored;
    bool increment;
    uint32_t after;
  };
  // A stored 0 goes to 1 here, although NextInstance answers BADINSTANCE for it. The last row
  // stays at 41 because no increment is asked for.
  const Case cases[] = {
      {std::nullopt, true, 1}, {41, true, 42}, {0xFFFFFFFF, true, 1}, {0, true, 1}, {41, false, 41},
  };
  for (const Case& c : cases) {
    // 0xDEAD only labels the case without a stored value in the trace; it is never written.
    SCOPED_TRACE(std::to_string(c.stored.value_or(0xDEAD)) + (c.increment ? " +1" : ""));
    CLRegKey(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN).DeleteValue(kDirectoryInstanceValue);
    if (c.stored) StoreInstance(*c.stored);
    HeldLock lock(*m_store);
    ASSERT_EQ(m_store->ResyncEngine(c.increment), CLSTATUS_SUCCESS);
    EXPECT_EQ(StoredInstance(), c.after);
    EXPECT_EQ(EngineInstance(), c.after);
    EXPECT_EQ(m_store->CurrentInstance(), c.after);
  }
}

TEST_F(NodeDirTest, OnlyAnAnchorMakesTheEngineReload) {
  // The 41 is there to show that a refused reload changes nothing: the value stays and no event is
  // logged.
  StoreInstance(41);
  BecomeNonAnchor();
  HeldLock lock(*m_store);
  EXPECT_EQ(m_store->ResyncEngine(true), CLSTATUS_AM_NOT_ANCHOR);
  EXPECT_EQ(StoredInstance(), 41u);
  EXPECT_EQ(EventStrings(CMEV_VORTSYNCDIR).size(), 0u);
}

}  // namespace
}  // namespace nodedirtest
