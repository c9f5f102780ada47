// Directory synchronisation against the test's registry and a stand-in engine, with an anchor
// scripted in this process: what an anchor and a non-anchor take from an anchor that is ahead
// (new, changed and re-identified nodes, stale entries and clids removed, the instance taken),
// an anchor that is not ahead, failures reported once per status and retried, a stop, a busy
// lock, an engine that refuses the reload it asked for, and the thread that starts one run for
// several requests.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/dirent.h"
#include "cloud/direnum.h"
#include "cloud/stale_nodes.h"
#include "cloud/synch.h"
#include "cloud/synch_run.h"
#include "common/regkey.h"
#include "engine/vortan_device.h"
#include "node/dirdigest.h"
#include "node/globals.h"
#include "platform/syscall.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/cloud/nodedir_fixture.h"
#include "tests/support/fd_limit.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/engine_node_record.h"

namespace nodedirtest {
namespace {

using Strings = std::vector<std::vector<std::string>>;
using testsupport::FactsText;
using testsupport::TestNode;

// The anchor that answers: NODEZ, 0.9.
const DNodeFacts kAnchor = TestNode("NODEZ", 9, true);

// An anchor's directory as the test scripts it, with faults to inject: a status for the next
// listings or fact requests, and an instance that moves on after the listing.
class ScriptedAnchor final : public DSyncSource {
 public:
  ClStatus ListDirectory(const DClidList& expectedAnchors, DAnchorDirectory* out) override {
    std::lock_guard lock(m_mutex);
    ++m_listings;
    m_expected = expectedAnchors;
    if (m_onList) m_onList();
    if (!m_listFailures.empty()) return Next(m_listFailures);
    out->anchor = kAnchor.Clid();
    out->instance = m_instance;
    out->names.clear();
    std::vector<DNodeFacts> entries;
    for (const auto& [name, facts] : m_nodes) {
      out->names.push_back(name);
      entries.push_back(facts);
    }
    out->digest = DirectoryDigest(entries);
    if (m_instanceAfterListing != 0) m_instance = std::exchange(m_instanceAfterListing, 0);
    return CLSTATUS_SUCCESS;
  }

  ClStatus GetFacts(std::string_view name, DNodeFacts* out) override {
    std::lock_guard lock(m_mutex);
    if (!m_factFailures.empty()) return Next(m_factFailures);
    const auto found = m_nodes.find(std::string(name));
    if (found == m_nodes.end()) return CLSTATUS_UNKNOWN_NODE;
    *out = found->second;
    out->SetDbInstance(m_instance);
    return CLSTATUS_SUCCESS;
  }

  void Set(uint32_t instance, const std::vector<DNodeFacts>& nodes) {
    std::lock_guard lock(m_mutex);
    m_instance = instance;
    m_nodes.clear();
    for (const DNodeFacts& n : nodes) m_nodes[std::string(n.NodeName())] = n;
  }
  void FailListings(std::vector<ClStatus> statuses) { m_listFailures = std::move(statuses); }
  void FailFacts(std::vector<ClStatus> statuses) { m_factFailures = std::move(statuses); }
  // The directory changes once, right after the next listing, to `instance`.
  void MoveOnAfterListing(uint32_t instance) { m_instanceAfterListing = instance; }
  void OnList(std::function<void()> action) { m_onList = std::move(action); }
  int Listings() const { return m_listings.load(); }
  DClidList Expected() {
    std::lock_guard lock(m_mutex);
    return m_expected;
  }

 private:
  static ClStatus Next(std::vector<ClStatus>& statuses) {
    const ClStatus status = statuses.front();
    statuses.erase(statuses.begin());
    return status;
  }

  std::mutex m_mutex;
  uint32_t m_instance = 0;
  std::map<std::string, DNodeFacts> m_nodes;
  std::vector<ClStatus> m_listFailures;
  std::vector<ClStatus> m_factFailures;
  uint32_t m_instanceAfterListing = 0;
  std::function<void()> m_onList;
  std::atomic<int> m_listings{0};
  DClidList m_expected;
};

platform::Event ManualEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  EXPECT_TRUE(event);
  return std::move(*event);
}

// The local directory of every case: this node NODEA (0.0), the anchor NODEZ, NODEB that the
// anchor changed, NODED whose clid the anchor gave to a new machine, and NODEE that left. The
// anchor adds NODEC. Local instance 41, the anchor's 43.
class SynchTest : public NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    if (HasFatalFailure()) return;
    m_local = {g_localFacts.Get(), kAnchor, TestNode("NODEB", 1, false), TestNode("NODED", 3, false),
               TestNode("NODEE", 4, false)};
    for (const DNodeFacts& n : m_local) {
      ASSERT_EQ(WriteEntry(n, true), CLSTATUS_SUCCESS);
      ASSERT_EQ(m_vif.JNodeDirAdd(n), CLSTATUS_SUCCESS);
    }
    StoreInstance(41);
    {
      HeldLock lock(*m_store);
      ASSERT_TRUE(m_store->SetInstance(41));
    }
    DNodeFacts movedB = m_local[2];
    movedB.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, 77}, 7317));
    DNodeFacts newD = m_local[3];
    newD.SetPermaClid(DPermaClid::FromValue(0x0000A0C9DDDD0001ull));
    m_listed = {m_local[0], kAnchor, movedB, TestNode("NODEC", 2, false), newD};
    m_anchor.Set(43, m_listed);
  }

  ClStatus RunSync(uint32_t target = 0) {
    DSynchRun run(*m_store, m_vif, m_anchor, m_stop, 10, [this] { ++m_releases; });
    const std::atomic<uint32_t> targetInstance{target};
    return run.Run(targetInstance);
  }

  // The registry directory, every entry as text, by name.
  static std::map<std::string, std::string> RegistryDirectory() {
    std::map<std::string, std::string> entries;
    DirectoryEnumerator walk;
    while (walk.Next()) entries[std::string(walk.Current().NodeName())] = FactsText(walk.Current());
    return entries;
  }
  static std::map<std::string, std::string> AsText(const std::vector<DNodeFacts>& nodes) {
    std::map<std::string, std::string> entries;
    for (const DNodeFacts& n : nodes) entries[std::string(n.NodeName())] = FactsText(n);
    return entries;
  }
  // Past the engine interface, which goes on taking the engine for running.
  static ClStatus EngineRequest(uint32_t code, uint32_t word) {
    return VortanEngineRequest(code, std::as_bytes(std::span(&word, 1)), false);
  }
  static void RestartEngine() {
    std::array<std::byte, kEngineNodeRecordSize> self;
    EncodeEngineNodeRecord(g_localFacts.Get(), self);
    EXPECT_EQ(VortanEngineRequest(J_START, self, false), CLSTATUS_SUCCESS);
    EXPECT_EQ(EngineRequest(J_RUN, 0), CLSTATUS_SUCCESS);
  }

  // The engine's copy, every entry as text, by name.
  std::map<std::string, std::string> EngineDirectory() {
    std::map<std::string, std::string> entries;
    for (DClid clid : EngineClids()) {
      const std::optional<DNodeFacts> n = EngineEntry(clid);
      if (n) entries[std::string(n->NodeName())] = FactsText(*n);
    }
    return entries;
  }

  std::vector<DNodeFacts> m_local;
  std::vector<DNodeFacts> m_listed;
  ScriptedAnchor m_anchor;
  platform::Event m_stop = ManualEvent();
  std::atomic<int> m_releases{0};
};

TEST_F(SynchTest, AnAnchorTakesTheAnchorsDirectoryIntoItsRegistryAndItsEngine) {
  EXPECT_EQ(RunSync(), CLSTATUS_SUCCESS);
  EXPECT_EQ(RegistryDirectory(), AsText(m_listed));
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
  EXPECT_EQ(StoredInstance(), 43u);
  EXPECT_EQ(EngineInstance(), 43u);
  EXPECT_EQ(m_store->CurrentInstance(), 43u);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIR), (Strings{{"NODEZ", "43"}}));
  EXPECT_TRUE(EventStrings(CMEV_SYNCDIRFAIL).empty());
  EXPECT_EQ(m_releases.load(), 1);
}

TEST_F(SynchTest, ANonAnchorBringsOnlyItsEngineUpToDateAndSaysNothing) {
  BecomeNonAnchor();
  const std::map<std::string, std::string> registryBefore = RegistryDirectory();
  EXPECT_EQ(RunSync(), CLSTATUS_SUCCESS);
  EXPECT_EQ(RegistryDirectory(), registryBefore);
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
  EXPECT_EQ(EngineInstance(), 43u);
  EXPECT_EQ(m_store->CurrentInstance(), 43u);
  EXPECT_TRUE(EventStrings(CMEV_SYNCDIR).empty());
}

// The entry that kept its clid under another permanent identifier differs in nothing else: an
// engine entry that was only compared field by field would keep the old machine.
TEST_F(SynchTest, AClidTakenByAnotherMachineIsReplacedInTheEngine) {
  EXPECT_EQ(RunSync(), CLSTATUS_SUCCESS);
  const std::optional<DNodeFacts> d = EngineEntry(m_local[3].Clid());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->PermaClid(), m_listed[4].PermaClid());
}

struct CurrentCase {
  const char* what;
  uint32_t anchorInstance;
  uint32_t target;
  bool anchorNode;
  uint32_t instanceAfter;  // the node's instance after the run
  size_t engineReloads;    // CMEV_VORTSYNCDIR
  bool sameEntries = false;  // the anchor lists the node's own entries, not its others
};

void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.what; }

class CurrentTest : public SynchTest, public ::testing::WithParamInterface<CurrentCase> {};

// Nothing of the directory changes when the anchor is not ahead; a target the node does not
// have makes an anchor's engine reload the registry, and a non-anchor take a target the anchor
// holds.
TEST_P(CurrentTest, EndsTheRunWithoutTouchingTheDirectory) {
  const CurrentCase& c = GetParam();
  if (!c.anchorNode) BecomeNonAnchor();
  m_anchor.Set(c.anchorInstance, c.sameEntries ? m_local : m_listed);
  const std::map<std::string, std::string> registryBefore = RegistryDirectory();
  const std::map<std::string, std::string> engineBefore = EngineDirectory();
  EXPECT_EQ(RunSync(c.target), CLSTATUS_SUCCESS);
  EXPECT_EQ(RegistryDirectory(), registryBefore);
  EXPECT_EQ(EngineDirectory(), engineBefore);
  EXPECT_EQ(m_store->CurrentInstance(), c.instanceAfter);
  EXPECT_EQ(EventStrings(CMEV_VORTSYNCDIR).size(), c.engineReloads);
  EXPECT_TRUE(EventStrings(CMEV_SYNCDIR).empty());
  EXPECT_EQ(m_anchor.Listings(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Synch, CurrentTest,
    ::testing::Values(CurrentCase{"same instance and entries", 41, 0, true, 41, 0, true},
                      CurrentCase{"same instance and entries, on a non-anchor", 41, 0, false, 41, 0, true},
                      CurrentCase{"anchor behind", 40, 0, true, 41, 0},
                      CurrentCase{"anchor behind across the wrap", 0xFFFFFFF0, 0, true, 41, 0},
                      CurrentCase{"anchor without a directory", 0, 0, true, 41, 0},
                      CurrentCase{"target named on an anchor", 40, 43, true, 41, 1},
                      CurrentCase{"target already held", 40, 41, true, 41, 0},
                      CurrentCase{"target the anchor holds, on a non-anchor", 40, 39, false, 39, 0}),
    [](const auto& param) {
      std::string name = param.param.what;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

class MendTest : public SynchTest, public ::testing::WithParamInterface<bool> {};

// Two directories under one instance: the node takes the copy the cloud keeps, and the search
// for it ends once the other anchors the engine knows have answered.
TEST_P(MendTest, OtherEntriesUnderTheLocalInstanceAreReplaced) {
  const bool anchorNode = GetParam();
  if (!anchorNode) BecomeNonAnchor();
  const std::map<std::string, std::string> registryBefore = RegistryDirectory();
  m_anchor.Set(41, m_listed);
  EXPECT_EQ(RunSync(41), CLSTATUS_SUCCESS);
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
  EXPECT_EQ(RegistryDirectory(), anchorNode ? AsText(m_listed) : registryBefore);
  EXPECT_EQ(m_store->CurrentInstance(), 41u);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIR).size(), anchorNode ? 1u : 0u);
  const DClidList expected = m_anchor.Expected();
  EXPECT_GE(expected.Lookup(kAnchor.Clid()), 0);
  EXPECT_LT(expected.Lookup(g_localFacts.Get().Clid()), 0) << "this node never hears its own search";
  EXPECT_LT(expected.Lookup(m_local[2].Clid()), 0) << "a member is not waited for";

  EXPECT_EQ(RunSync(41), CLSTATUS_SUCCESS);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIR).size(), anchorNode ? 1u : 0u) << "the mended copy is current";
}

INSTANTIATE_TEST_SUITE_P(Synch, MendTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "anchor" : "non_anchor"; });

// Each distinct failure is reported once, the pass is retried until one goes through, and the
// success is then reported even on a node that reports nothing when all goes well.
TEST_F(SynchTest, FailuresAreReportedOncePerStatusAndRetried) {
  BecomeNonAnchor();
  m_anchor.FailListings({CLSTATUS_CMTIMEOUT, CLSTATUS_CMTIMEOUT});
  m_anchor.FailFacts({CLSTATUS_UNKNOWN_NODE});
  EXPECT_EQ(RunSync(), CLSTATUS_UNKNOWN_NODE);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL).size(), 2u);
  EXPECT_EQ(m_anchor.Listings(), 4);
  EXPECT_EQ(m_releases.load(), 4);
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
  EXPECT_EQ(EventStrings(CMEV_SYNCDIR), (Strings{{"0.9", "43"}}));
}

// A non-anchor named an instance the answering anchor has not reached waits for an anchor that
// has: taking the number alone would claim entries the node does not hold.
TEST_F(SynchTest, ANonAnchorTakesANamedInstanceOnlyWithItsEntries) {
  BecomeNonAnchor();
  m_anchor.Set(40, m_listed);
  m_anchor.MoveOnAfterListing(43);
  EXPECT_EQ(RunSync(43), CLSTATUS_STALE_NODEDIR);
  EXPECT_EQ(m_anchor.Listings(), 2);
  EXPECT_EQ(m_store->CurrentInstance(), 43u);
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
}

TEST_F(SynchTest, ANonAnchorGivesUpOnANamedInstanceNoAnchorReaches) {
  BecomeNonAnchor();
  m_anchor.Set(40, m_listed);
  const std::map<std::string, std::string> engineBefore = EngineDirectory();
  EXPECT_EQ(RunSync(43), CLSTATUS_STALE_NODEDIR);
  EXPECT_EQ(m_anchor.Listings(), 6);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL).size(), 1u);
  EXPECT_EQ(m_store->CurrentInstance(), 41u);
  EXPECT_EQ(EngineDirectory(), engineBefore);
}

TEST_F(SynchTest, ADirectoryThatMovesOnDuringThePassIsReadAgain) {
  m_anchor.MoveOnAfterListing(44);
  EXPECT_EQ(RunSync(), CLSTATUS_RETRY);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL).size(), 1u);
  EXPECT_EQ(m_anchor.Listings(), 2);
  EXPECT_EQ(StoredInstance(), 44u);
  EXPECT_EQ(RegistryDirectory(), AsText(m_listed));
}

TEST_F(SynchTest, AStopEndsTheRunAndOnlyAnAnchorReportsIt) {
  for (bool anchor : {true, false}) {
    SCOPED_TRACE(anchor ? "anchor" : "non-anchor");
    if (!anchor) BecomeNonAnchor();
    const size_t before = EventStrings(CMEV_SYNCDIRFAIL).size();
    m_anchor.OnList([this] { m_stop.Set(); });
    EXPECT_EQ(RunSync(), anchor ? ClStatus::Win32(platform::kErrorCancelled) : CLSTATUS_SUCCESS);
    EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL).size(), before + (anchor ? 1 : 0));
    EXPECT_EQ(m_store->CurrentInstance(), 41u);
    m_stop.Reset();
  }
}

// The engine asks once for an instance it does not have: a reload it refused fails the pass,
// which is tried again, instead of ending the run with the engine still behind.
TEST_F(SynchTest, AReloadTheEngineRefusedIsTriedAgain) {
  m_anchor.Set(40, m_listed);
  const std::map<std::string, std::string> engineBefore = EngineDirectory();
  ASSERT_EQ(EngineRequest(J_SHUTDOWN, 0), CLSTATUS_SUCCESS);
  m_anchor.OnList([this] {
    if (m_anchor.Listings() == 2) RestartEngine();
  });
  EXPECT_EQ(RunSync(43), CLSTATUS_INVALID_RUN_LEVEL);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL),
            (Strings{{StatusText(CLSTATUS_INVALID_RUN_LEVEL).Text()}}));
  EXPECT_EQ(m_anchor.Listings(), 2);
  EXPECT_EQ(EventStrings(CMEV_VORTSYNCDIR), (Strings{{"41"}}));
  EXPECT_EQ(EngineDirectory(), engineBefore);
}

TEST_F(SynchTest, ABusyLockEndsTheRunAtOnce) {
  HeldLock lock(*m_store);
  std::thread other([this] { EXPECT_EQ(RunSync(), ClStatus::Win32(platform::kErrorBusy)); });
  other.join();
  EXPECT_EQ(m_anchor.Listings(), 0);
  EXPECT_TRUE(EventStrings(CMEV_SYNCDIRFAIL).empty());
}

// A listing of more nodes than a cloud can hold is no directory to take, not even in part:
// nothing is added, changed or deleted, and the instance stays.
TEST_F(SynchTest, AListingLongerThanACloudIsRefusedWhole) {
  std::vector<DNodeFacts> many = m_listed;
  for (int i = 0; many.size() <= DClid::GROUP_SIZE; ++i) many.push_back(TestNode(std::string("Y").append(std::to_string(i)), 100 + i, false));
  m_anchor.Set(43, many);
  const std::map<std::string, std::string> registry = RegistryDirectory();
  const std::map<std::string, std::string> engine = EngineDirectory();
  m_anchor.OnList([this] { m_stop.Set(); });
  EXPECT_EQ(RunSync(), CLSTATUS_DIRFULL);
  EXPECT_EQ(RegistryDirectory(), registry);
  EXPECT_EQ(EngineDirectory(), engine);
  EXPECT_EQ(StoredInstance(), 41u);
  EXPECT_EQ(EventStrings(CMEV_SYNCDIRFAIL).size(), 1u);
}

// More stale entries than one walk deletes, and more engine clids than one batch lists.
TEST_F(SynchTest, EveryStaleEntryAndClidGoesWhateverTheirNumber) {
  std::vector<DClid> extra;
  for (int i = 0; i < 2 * static_cast<int>(kStaleBatch) + 5; ++i) {
    DNodeFacts n = TestNode("GONE" + std::to_string(i), 10 + i, false);
    ASSERT_EQ(WriteEntry(n, true), CLSTATUS_SUCCESS);
  }
  for (uint32_t i = 0; i < 70; ++i) {
    DNodeFacts n = TestNode("OLD" + std::to_string(i), 0, false);
    n.SetClid(DClid::FromValue(0x100 + i));
    n.SetPermaClid(DPermaClid::FromValue(0x0000A0C9EEEE0000ull + i));
    ASSERT_EQ(m_vif.JNodeDirAdd(n), CLSTATUS_SUCCESS);
    extra.push_back(n.Clid());
  }
  EXPECT_EQ(RunSync(), CLSTATUS_SUCCESS);
  EXPECT_EQ(RegistryDirectory(), AsText(m_listed));
  for (DClid clid : extra) EXPECT_FALSE(EngineEntry(clid)) << clid.ToText();
  EXPECT_EQ(EngineDirectory(), AsText(m_listed));
}

// ---- The thread ----

class SynchThreadTest : public SynchTest {
 protected:
  std::unique_ptr<DSynchThd> MakeThread() {
    return std::make_unique<DSynchThd>(
        *m_store, m_vif,
        [this] {
          ++m_sources;
          return std::unique_ptr<DSyncSource>(std::make_unique<ForwardingSource>(m_anchor));
        },
        [] {});
  }

  // The fixture's anchor behind a source the thread owns.
  class ForwardingSource final : public DSyncSource {
   public:
    explicit ForwardingSource(ScriptedAnchor& anchor) : m_anchor(anchor) {}
    ClStatus ListDirectory(const DClidList& expected, DAnchorDirectory* out) override {
      return m_anchor.ListDirectory(expected, out);
    }
    ClStatus GetFacts(std::string_view name, DNodeFacts* out) override { return m_anchor.GetFacts(name, out); }

   private:
    ScriptedAnchor& m_anchor;
  };

  std::atomic<int> m_sources{0};
};

// The second request arrives while the first run waits on the anchor: it starts nothing, and its
// target is the one the run ends with.
TEST_F(SynchThreadTest, RequestsDuringARunOnlyReplaceItsTarget) {
  BecomeNonAnchor();
  m_anchor.Set(40, m_listed);
  std::mutex mutex;
  std::condition_variable cv;
  bool listing = false;
  bool release = false;
  m_anchor.OnList([&] {
    std::unique_lock lock(mutex);
    listing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  std::unique_ptr<DSynchThd> thread = MakeThread();
  ASSERT_TRUE(thread->RequestSync(38));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return listing; }));
  }
  ASSERT_TRUE(thread->RequestSync(39));
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !thread->IsRunning(); }, std::chrono::seconds(10)));
  EXPECT_EQ(m_sources.load(), 1);
  EXPECT_EQ(m_store->CurrentInstance(), 39u);
}

TEST_F(SynchThreadTest, AStoppedThreadRefusesRequests) {
  std::unique_ptr<DSynchThd> thread = MakeThread();
  thread->Stop();
  EXPECT_FALSE(thread->RequestSync(0));
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(m_sources.load(), 0);
}

// The engine asks once for each instance: a request that finds no thread to run it is reported.
TEST_F(SynchThreadTest, ARequestWithoutAThreadIsReported) {
  std::unique_ptr<DSynchThd> thread = MakeThread();
  {
    testsupport::NoNewFds noFds;
    EXPECT_FALSE(thread->RequestSync(43));
  }
  EXPECT_EQ(EventStrings(CMEV_CRETHREAD), (Strings{{"Synch"}}));
  EXPECT_EQ(m_sources.load(), 0);
}

TEST_F(SynchThreadTest, TheRetryIntervalIsAtLeastOneSecond) {
  CLRegKey params(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(params.WriteDword(kParamDirectorySyncRetry.name, 200));
  EXPECT_EQ(MakeThread()->RetryInterval(), 1000u);
  ASSERT_TRUE(params.DeleteValue(kParamDirectorySyncRetry.name));
  EXPECT_EQ(MakeThread()->RetryInterval(), 5000u);
}

}  // namespace
}  // namespace nodedirtest
