// The engine interface against the real stand-in engine over its device: the phases, the requests
// not sent outside their phases, the queries and their out areas, the once-per-change reports,
// "NoEngine", and the device's reference count.
#include "engine/vortanif.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "common/regkey.h"
#include "engine/live_anchors.h"
#include "engine/vortan_device.h"
#include "platform/device.h"
#include "platform/syscall.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/machine_root.h"
#include "tests/support/test_nodes.h"

namespace enginetest {
namespace {

using testsupport::FactsText;
using testsupport::TestNode;

// Offers room for `capacity` identifiers and trims the vector to the count the query wrote. The
// count starts at 99, so a query that never writes it yields a list of the wrong length instead of
// passing for an empty one.
std::vector<DClid> ListOf(DVortanIf& vif, bool anchors, DClid start, size_t capacity, ClStatus* status) {
  std::vector<DClid> clids(capacity);
  uint32_t count = 99;
  *status = anchors ? vif.JNodeDirListAnchorNodes(start, clids, &count) : vif.JNodeDirListClids(start, clids, &count);
  clids.resize(count);
  return clids;
}

// Plain numbers let an expectation be written as a list such as {0, 2, 4}, and a mismatch prints
// legibly.
std::vector<uint32_t> Values(const std::vector<DClid>& clids) {
  std::vector<uint32_t> values;
  for (DClid c : clids) values.push_back(c.Value());
  return values;
}

using VortanIfTest = EngineTest;

// Each step is checked twice, in the phase `vif` keeps and in the status the engine reports,
// because either side could move without the other.
TEST_F(VortanIfTest, J0J1AndJShutdownStepThePhasesOnBothSides) {
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_engine->StatusValue("caller"), "registered");
  // Loading registers the caller but enters no phase; J0 is the first call that does.
  EXPECT_EQ(vif.RunPhase(), PH_OFF);
  ASSERT_EQ(vif.J0(TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.RunPhase(), PH_START);
  EXPECT_EQ(m_engine->StatusValue("phase"), "start");
  ASSERT_EQ(vif.J1(2), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.RunPhase(), PH_RUN);
  EXPECT_EQ(m_engine->StatusValue("phase"), "run");
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.RunPhase(), PH_OFF);
  EXPECT_EQ(m_engine->StatusValue("phase"), "off");
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_engine->StatusValue("caller"), "none");
  EXPECT_EQ(EventsSince(CMEV_CLAPERR), 0u);
}

TEST_F(VortanIfTest, AFailedJ0KeepsThePhaseAndIsReportedEveryTime) {
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  const DNodeFacts good = TestNode("NODEA", 0, true);
  DNodeFacts bad = good;
  // A null identifier is enough to make the record illegal; everything else in it equals `good`.
  bad.SetClid(DClid::Null());
  EXPECT_EQ(vif.J0(bad), CLSTATUS_ILLEGALDIRENT);
  EXPECT_EQ(vif.J0(bad), CLSTATUS_ILLEGALDIRENT);
  EXPECT_EQ(vif.RunPhase(), PH_OFF);
  // Two equal failures in a row give two events. JNodeDirAdd differs: there a repeated status is
  // reported only once.
  EXPECT_EQ(EventsSince(CMEV_CLAPERR, "J0"), 2u);
  // The refused attempts left the phase at PH_OFF, so J0 can simply be called again with a proper
  // record.
  EXPECT_EQ(vif.J0(good), CLSTATUS_SUCCESS);
}

// Each request outside its phases: its skip status, and nothing reaches the engine.
TEST_F(VortanIfTest, RequestsOutsideTheirPhasesAreNotSent) {
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  const DNodeFacts other = TestNode("NODEB", 1, true);
  DNodeFacts got;
  std::vector<DClid> room(4);
  uint32_t count = 0;
  // `skip` is what the call returns when it is not sent. The three requests that fill an out area
  // return CLSTATUS_VORTAN_NOT_RUNNING, so their untouched area cannot be taken for an answer; the
  // others return success. Outside the phases, success from JNodeState or JQuorumState therefore
  // says nothing about the node or the quorum.
  struct Case {
    const char* name;
    std::function<ClStatus()> call;
    ClStatus skip;
  };
  // The lambdas capture by reference, so the same list can run twice against one `vif` in
  // different phases. The captured locals have to outlive both loops.
  const std::vector<Case> cases = {
      {"JNodeDirAdd", [&] { return vif.JNodeDirAdd(other); }, CLSTATUS_SUCCESS},
      {"JNodeDirChange", [&] { return vif.JNodeDirChange(other); }, CLSTATUS_SUCCESS},
      {"JNodeDirRemove", [&] { return vif.JNodeDirRemove(other); }, CLSTATUS_SUCCESS},
      {"JNodeDirReset", [&] { return vif.JNodeDirReset(kNodeDirResetEmpty); }, CLSTATUS_SUCCESS},
      {"JNodeDirSetInstance", [&] { return vif.JNodeDirSetInstance(9); }, CLSTATUS_SUCCESS},
      {"JNodeLoseAnchority", [&] { return vif.JNodeLoseAnchority(); }, CLSTATUS_SUCCESS},
      {"JPolicyUpdateInclination", [&] { return vif.JPolicyUpdateInclination(1); },
       CLSTATUS_SUCCESS},
      {"JQuorumState", [&] { return vif.JQuorumState(); }, CLSTATUS_SUCCESS},
      {"JNodeState", [&] { return vif.JNodeState(other.Clid()); }, CLSTATUS_SUCCESS},
      {"JPickedNode", [&] { return vif.JPickedNode(0, other.Clid(), CLSTATUS_SUCCESS); },
       CLSTATUS_SUCCESS},
      {"JPickStarting", [&] { return vif.JPickStarting(0, other.Clid()); }, CLSTATUS_SUCCESS},
      {"JNodeDirGet", [&] { return vif.JNodeDirGet(other.Clid(), &got); },
       CLSTATUS_VORTAN_NOT_RUNNING},
      {"JNodeDirListClids", [&] { return vif.JNodeDirListClids(DClid::Null(), room, &count); },
       CLSTATUS_VORTAN_NOT_RUNNING},
      {"JNodeDirListAnchorNodes",
       [&] { return vif.JNodeDirListAnchorNodes(DClid::Null(), room, &count); },
       CLSTATUS_VORTAN_NOT_RUNNING},
  };
  // The engine is loaded by now, so it is the phase and not a missing device that holds these
  // requests back.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.skip) << c.name << " before J0";

  // The same after JShutdown; the engine's copy shows that none of them arrived in between.
  ASSERT_EQ(vif.J0(TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.J1(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.skip) << c.name << " after JShutdown";
  // Had JNodeDirSetInstance(9) arrived, this would read 9.
  EXPECT_EQ(m_engine->StatusValue("directory instance"), "0");
  // The leading newline ties the match to the start of a line, so "node " inside another line of
  // the status does not count.
  EXPECT_EQ(m_engine->Admin("status").find("\nnode "), std::string::npos) << m_engine->Admin("status");
  EXPECT_EQ(m_engine->Admin("status").find("\npick "), std::string::npos);
  EXPECT_EQ(m_engine->StatusValue("inclination"), "none");
  // A skipped request is no failure and leaves no event, even where its status is not success.
  EXPECT_EQ(EventsSince(CMEV_CLAPERR), 0u);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortanIfTest, TheDirectoryCopyAnswersGetAndListsInClidOrder) {
  DVortanIf vif;
  StartAndRun(vif);
  // The nodes go in as 5, 2, 3, 4, so a list in ascending order cannot be mere insertion order.
  // Identifier 0 is this node, already there once StartAndRun returns.
  const DNodeFacts c = TestNode("NODEC", 5, false);
  const DNodeFacts b = TestNode("NODEB", 2, true, 3);
  for (const DNodeFacts& n : {c, b, TestNode("NODED", 3, false), TestNode("NODEE", 4, true)}) {
    ASSERT_EQ(vif.JNodeDirAdd(n), CLSTATUS_SUCCESS) << FactsText(n);
  }
  DNodeFacts got;
  ASSERT_EQ(vif.JNodeDirGet(b.Clid(), &got), CLSTATUS_SUCCESS);
  EXPECT_EQ(FactsText(got), FactsText(b));

  ClStatus status;
  // A null start means from the beginning and is not the same as identifier 0: null includes node
  // 0, while a start of 0 would leave it out.
  EXPECT_EQ(Values(ListOf(vif, false, DClid::Null(), 64, &status)), (std::vector<uint32_t>{0, 2, 3, 4, 5}));
  // The start is exclusive: after 2 come 3, 4 and 5. A caller can therefore continue a list by
  // passing the last identifier it received.
  EXPECT_EQ(Values(ListOf(vif, false, DClid::FromValue(2), 64, &status)), (std::vector<uint32_t>{3, 4, 5}));
  // With room for two, the lowest two come back and the rest is left for a further call.
  EXPECT_EQ(Values(ListOf(vif, false, DClid::Null(), 2, &status)), (std::vector<uint32_t>{0, 2}));
  // Nothing follows the highest identifier, so the count has to be written as 0.
  EXPECT_EQ(Values(ListOf(vif, false, DClid::FromValue(5), 64, &status)), (std::vector<uint32_t>{}));
  EXPECT_EQ(Values(ListOf(vif, true, DClid::Null(), 65, &status)), (std::vector<uint32_t>{0, 2, 4}));
  // Start and capacity combine: 0 is passed over, and of the anchors 2 and 4 only the first fits.
  EXPECT_EQ(Values(ListOf(vif, true, DClid::FromValue(0), 1, &status)), (std::vector<uint32_t>{2}));
  EXPECT_EQ(status, CLSTATUS_SUCCESS);

  // Change and remove reach the copy as well.
  DNodeFacts changed = c;
  // Making node 5 an anchor and removing node 2 turns the anchor list {0, 2, 4} into {0, 4, 5}, so
  // one list shows both edits.
  changed.SetAnchor(true);
  changed.SetVotes(2);
  ASSERT_EQ(vif.JNodeDirChange(changed), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JNodeDirRemove(b), CLSTATUS_SUCCESS);
  EXPECT_EQ(Values(ListOf(vif, true, DClid::Null(), 65, &status)), (std::vector<uint32_t>{0, 4, 5}));
  EXPECT_EQ(vif.JNodeDirGet(b.Clid(), &got), CLSTATUS_UNKNOWN_NODE);
  EXPECT_EQ(FactsText(got), FactsText(b)) << "a failed query leaves the caller's record alone";
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortanIfTest, NodeStateQuorumAndTheLiveAnchors) {
  DVortanIf vif;
  StartAndRun(vif);
  const DNodeFacts silent = TestNode("NODEB", 1, true);
  EXPECT_EQ(vif.JNodeState(DClid::FromValue(0)), CLSTATUS_SUCCESS) << "this node is up while it runs";
  // NODEB is not in the directory yet, which gives unknown; down is kept for a node that is listed
  // but no longer heard.
  EXPECT_EQ(vif.JNodeState(silent.Clid()), CLSTATUS_NODESTATE_UNKNOWN);
  EXPECT_EQ(vif.JQuorumState(), CLSTATUS_SUCCESS) << "one anchor with the only vote";
  DClidList live;
  EXPECT_TRUE(CollectLiveAnchors(vif, &live));
  EXPECT_EQ(live.Size(), 1u);

  // An anchor that is never heard holds two of three votes: counted as heard at its add, it is
  // down once the up window has passed.
  DNodeFacts heavy = silent;
  heavy.SetVotes(2);
  ASSERT_EQ(vif.JNodeDirAdd(heavy), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.JNodeState(heavy.Clid()), CLSTATUS_SUCCESS);
  // The change comes with time and not with a call, so the state is polled. Each poll is a request
  // of its own, and its answers must not count as errors in the check below.
  EXPECT_TRUE(testsupport::WaitFor([&] { return vif.JNodeState(heavy.Clid()) == CLSTATUS_NODESTATE_DOWN; }));
  // Only this node's single vote of three is left, which is no majority.
  EXPECT_EQ(vif.JQuorumState(), CLSTATUS_LACK_OF_QUORUM);
  EXPECT_EQ(m_engine->StatusValue("quorum"), "lacking");
  EXPECT_FALSE(CollectLiveAnchors(vif, &live));
  EXPECT_EQ(EventsSince(CMEV_CLAPERR), 0u) << "no quorum and down or unknown nodes are answers";
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortanIfTest, AFailingRequestIsReportedOncePerChangeOfItsStatus) {
  DVortanIf vif;
  StartAndRun(vif);
  const DNodeFacts b = TestNode("NODEB", 1, false);
  DNodeFacts invalid = b;
  // The record keeps identifier 1, which is a member by the time it is sent.
  // CLSTATUS_ILLEGALDIRENT instead of CLSTATUS_ALREADYMEMBER shows that the record's validity is
  // judged before its membership.
  invalid.SetPermaClid(DPermaClid::Null());
  ASSERT_EQ(vif.JNodeDirAdd(b), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.JNodeDirAdd(b), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(vif.JNodeDirAdd(b), CLSTATUS_ALREADYMEMBER);
  EXPECT_EQ(EventsSince(CMEV_CLAPERR, "JNodeDirAdd"), 1u);
  EXPECT_EQ(vif.JNodeDirAdd(invalid), CLSTATUS_ILLEGALDIRENT);
  EXPECT_EQ(EventsSince(CMEV_CLAPERR, "JNodeDirAdd"), 2u) << "another status is news";
  ASSERT_EQ(vif.JNodeDirAdd(TestNode("NODEC", 2, false)), CLSTATUS_SUCCESS);
  // The status equals that of the last failure, so only the successful add of NODEC between them
  // makes this a third event.
  EXPECT_EQ(vif.JNodeDirAdd(invalid), CLSTATUS_ILLEGALDIRENT);
  EXPECT_EQ(EventsSince(CMEV_CLAPERR, "JNodeDirAdd"), 3u) << "a success in between makes it news again";
  EXPECT_EQ(vif.JNodeDirRemove(TestNode("NODEZ", 9, false)), CLSTATUS_NOTMEMBER);
  EXPECT_EQ(EventsSince(CMEV_CLAPERR, "JNodeDirRemove"), 1u) << "each request kind keeps its own status";
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
}

TEST_F(VortanIfTest, AnOutAreaRequestWithOtherDataIsRefusedBeforeTheDevice) {
  // The device is not even open: a request that reached it would fail otherwise.
  std::array<std::byte, kJNodeDirGetOutSize> area{};
  // Three 32-bit words make 12 bytes. A request with an out area takes exactly two words here, the
  // second giving the area's size, so this one is turned away for its length.
  const std::array<uint32_t, 3> twelve = {0, kJNodeDirGetOutSize, 0};
  EXPECT_EQ(VortanEngineRequest(J_NODEDIR_GET, std::as_bytes(std::span(twelve)), true, area),
            CLSTATUS_BAD_CLAPPLET_PARAM);
  // At 8 bytes the same request passes that check and gets as far as the unopened device, hence
  // the different error.
  const std::array<uint32_t, 2> eight = {0, kJNodeDirGetOutSize};
  EXPECT_EQ(VortanEngineRequest(J_NODEDIR_GET, std::as_bytes(std::span(eight)), true, area),
            ClStatus::Win32(platform::kErrorInvalidHandle));
}

// Two opens share one connection and raise its count to 2; the closes take it to 1 and then 0, and
// a third close finds no handle.
TEST_F(VortanIfTest, TheDeviceOpensOnceAndClosesWithTheLastClose) {
  ASSERT_EQ(OpenVortanDevice(true), CLSTATUS_SUCCESS);
  ASSERT_EQ(OpenVortanDevice(true), CLSTATUS_SUCCESS);
  EXPECT_EQ(VortanRegisterCaller(kCallerConfigManager), CLSTATUS_SUCCESS);
  EXPECT_EQ(CloseVortanDevice(), CLSTATUS_SUCCESS);
  EXPECT_EQ(m_engine->StatusValue("caller"), "registered") << "one close of two leaves the connection";
  EXPECT_EQ(CloseVortanDevice(), CLSTATUS_SUCCESS);
  // The engine notices the closed connection in its own time, so the status is polled instead of
  // read once.
  EXPECT_TRUE(testsupport::WaitFor([&] { return m_engine->StatusValue("caller") == "none"; }))
      << "the engine sees its caller go with the connection";
  EXPECT_EQ(CloseVortanDevice(), ClStatus::Win32(platform::kErrorInvalidHandle));
  EXPECT_EQ(VortanRegisterCaller(kCallerConfigManager),
            ClStatus::Win32(platform::kErrorInvalidHandle));
}

TEST_F(VortanIfTest, OnlyOneConfigurationManagerIsRegisteredAtATime) {
  // A second connection, opened directly and not through the shared device, takes the registration
  // first. It has to stay open until LoadEngine has been refused, because the engine drops a
  // caller whose connection closes.
  std::unique_ptr<platform::Device> other;
  ASSERT_EQ(platform::Device::Open(kVortanDeviceVxd, &other), 0u);
  uint32_t three = kCallerConfigManager;
  ASSERT_EQ(other->Control(kVortanCtlRegister, std::as_writable_bytes(std::span(&three, 1))), 0u);
  DVortanIf vif;
  EXPECT_EQ(vif.LoadEngine(), CLSTATUS_INVALID_CALLER);
  EXPECT_EQ(EventsSince(CMEV_NOTSPECIAL), 1u);
}

// A plain TEST without the engine fixture, so there is no device to open. The registry is cleared
// first, since a leftover "NoEngine" value would make the load succeed.
TEST(VortanIfNoDeviceTest, AMissingEngineIsNotFound) {
  testsupport::ClearRegistry();
  g_eventLog.SetOutput(EventLog::kOutputStore);
  const size_t before = testsupport::CountEvents(testsupport::TestMachineRoot(), CMEV_CANTLOAD);
  DVortanIf vif;
  EXPECT_EQ(vif.LoadEngine(), CLSTATUS_VORTAN_NOT_FOUND);
  EXPECT_EQ(testsupport::CountEvents(testsupport::TestMachineRoot(), CMEV_CANTLOAD), before + 1);
  // The same missing device has another status here than through LoadEngine, which returns
  // CLSTATUS_VORTAN_NOT_FOUND.
  EXPECT_EQ(OpenVortanDevice(false), CLSTATUS_VORTAN_NOT_RUNNING);
}

TEST(VortanIfNoDeviceTest, NoEngineRunsEveryPhaseWithoutADevice) {
  testsupport::ClearRegistry();
  CLRegKey params("ConmanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  // The value has to be in place before LoadEngine, which decides there whether to open a device.
  ASSERT_TRUE(params.WriteDword("NoEngine", 1));
  g_eventLog.SetOutput(EventLog::kOutputStore);
  const size_t before = testsupport::CountEvents(testsupport::TestMachineRoot(), CMEV_NOENGINE);
  DVortanIf vif;
  ASSERT_EQ(vif.LoadEngine(), CLSTATUS_SUCCESS);
  EXPECT_TRUE(vif.NoEngine());
  EXPECT_EQ(testsupport::CountEvents(testsupport::TestMachineRoot(), CMEV_NOENGINE), before + 1);
  EXPECT_EQ(platform::SharedDevice(), nullptr) << "no device is opened";
  ASSERT_EQ(vif.J0(TestNode("NODEA", 0, true)), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.J1(0), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.RunPhase(), PH_RUN);
  // The record starts out filled, so a null identifier afterwards proves that the query overwrote
  // it.
  DNodeFacts got = TestNode("NODEB", 1, true);
  EXPECT_EQ(vif.JNodeDirGet(DClid::FromValue(1), &got), CLSTATUS_SUCCESS);
  EXPECT_TRUE(got.Clid().IsNull()) << "the empty record comes back";
  std::vector<DClid> room(8);
  uint32_t count = 99;
  EXPECT_EQ(vif.JNodeDirListClids(DClid::Null(), room, &count), CLSTATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(vif.JNodeDirListAnchorNodes(DClid::Null(), room, &count), CLSTATUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  // `got` is the empty record by now. Its null identifier is accepted because no engine examines
  // it.
  EXPECT_EQ(vif.JNodeDirAdd(got), CLSTATUS_SUCCESS);
  ASSERT_EQ(vif.JShutdown(0), CLSTATUS_SUCCESS);
  EXPECT_EQ(vif.UnloadEngine(), CLSTATUS_SUCCESS);
  // Takes the "NoEngine" value away again, so that a later test in this process does not run
  // without its engine.
  testsupport::ClearRegistry();
}

}  // namespace
}  // namespace enginetest
