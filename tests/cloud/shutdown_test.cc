// What a stop means for the cloud, in this process: the decisions of the Shutdown thread as a
// table (what a leave becomes, when the anchor role goes before the engine hears the stop, which
// role change waits for the next start), and the leave-time completion against the test's
// registry with a scripted anchor on the loopback interface: the end of the cloud asks nobody, a
// leave the cloud grants or no longer needs cleans every cloud key, a refused or unanswered leave
// and a busy directory keep them; and the thread itself without an engine, against the same
// scripted anchor: the requests it sends, the "StartupMode" it leaves and its events, also when
// its walk of the directory stops early. (The thread with real engines and coordinators runs in
// the cluster tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/dirent.h"
#include "cloud/leave.h"
#include "cloud/shutdown.h"
#include "cloud/shutdown_plan.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "engine/vortanif.h"
#include "node/globals.h"
#include "platform/host.h"
#include "service/control_codes.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/cloud/scripted_cloud.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/tags.h"

namespace {

using testcloud::ReplyTo;
using testcloud::ScriptedCloud;

constexpr DCloudId kCloudId{0x01D24A6B00005678};
constexpr DCloudCount kTwoOneVoteAnchors{2, 0, 2};

// ---- The decisions ----

TEST(ShutdownPlan, ALeaveEndsTheCloudOnlyOnTheLastNodeAndIsRefusedToTheLastAnchor) {
  struct Case {
    const char* what;
    bool isAnchor;
    DCloudCount count;
    DLeaveOutcome outcome;
  };
  const Case cases[] = {
      {"the only node", true, {1, 0, 1}, DLeaveOutcome::kEndCloud},
      {"the only anchor, with non-anchors", true, {1, 2, 1}, DLeaveOutcome::kLastAnchor},
      {"one of three anchors", true, {3, 0, 3}, DLeaveOutcome::kLeave},
      {"one of two anchors, with non-anchors", true, {2, 1, 2}, DLeaveOutcome::kLeave},
      {"a non-anchor", false, {}, DLeaveOutcome::kLeave},
      {"an anchor whose directory shows no anchor", true, {0, 0, 0}, DLeaveOutcome::kLeave},
  };
  for (const Case& c : cases) EXPECT_EQ(SettleLeave(c.isAnchor, c.count), c.outcome) << c.what;
}

TEST(ShutdownPlan, TheAnchorRoleGoesAtOnceForALeaveAndForOneOfTwoOneVoteAnchors) {
  struct Case {
    const char* what;
    uint32_t command;
    int32_t request;
    bool isAnchor;
    DCloudCount count;
    uint32_t ownVotes;
    bool givesUp;
  };
  const Case cases[] = {
      {"plain stop, two one-vote anchors", SHUT_STOP, 0, true, kTwoOneVoteAnchors, 1, true},
      {"plain stop, this anchor has 2 votes", SHUT_STOP, 0, true, {2, 0, 3}, 2, false},
      {"plain stop, the other anchor has 2 votes", SHUT_STOP, 0, true, {2, 0, 3}, 1, false},
      {"plain stop, a third node", SHUT_STOP, 0, true, {2, 1, 2}, 1, false},
      {"plain stop, three anchors", SHUT_STOP, 0, true, {3, 0, 3}, 1, false},
      {"plain stop, the only anchor", SHUT_STOP, 0, true, {1, 0, 1}, 1, false},
      {"plain stop of a non-anchor", SHUT_STOP, 0, false, {}, 0, false},
      {"stop --anchor, two one-vote anchors", SHUT_STOP, 1, true, kTwoOneVoteAnchors, 1, false},
      {"stop --no-anchor, two one-vote anchors", SHUT_STOP, -1, true, kTwoOneVoteAnchors, 1, false},
      {"leave of an anchor", SHUT_LEAVE_CLOUD, -1, true, {3, 0, 3}, 1, true},
      {"leave turned into a plain stop", SHUT_LEAVE_CLOUD, 0, true, {3, 0, 3}, 1, false},
      {"end of the cloud", SHUT_END_CLOUD, 0, true, {1, 0, 1}, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GivesUpAnchorNow(c.command, c.request, c.isAnchor, c.count, c.ownVotes), c.givesUp)
        << c.what;
  }
}

TEST(ShutdownPlan, ARoleChangeWaitsForTheNextStartOnlyWhenTheNodeLacksOrCanLeaveTheRole) {
  struct Case {
    const char* what;
    int32_t request;
    bool isAnchor;
    DCloudCount count;
    DDeferredRole change;
  };
  const Case cases[] = {
      {"--anchor on a non-anchor", 1, false, {}, DDeferredRole::kBecomeAnchor},
      {"--anchor on an anchor", 1, true, {2, 0, 2}, DDeferredRole::kNone},
      {"--no-anchor on a non-anchor", -1, false, {}, DDeferredRole::kNone},
      {"--no-anchor on the only anchor", -1, true, {1, 3, 1}, DDeferredRole::kOnlyAnchor},
      {"--no-anchor on one of two anchors", -1, true, {2, 3, 2}, DDeferredRole::kGiveUpAnchor},
      {"--no-anchor, a directory without anchors", -1, true, {0, 0, 0}, DDeferredRole::kNone},
      {"no request", 0, true, {2, 0, 2}, DDeferredRole::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(DeferredRoleChange(c.request, c.isAnchor, c.count), c.change) << c.what;
}

// ---- The leave-time completion ----

// How the scripted anchor answers CMMSG_LEAVE: with a status, or not at all.
struct LeaveAnswer {
  std::optional<ClStatus> status;
};

class LeaveCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    g_eventLog.SetOutput(EventLog::kOutputStore);
    ASSERT_TRUE(testcloud::KeepNodeOnLoopback());
    testsupport::PublishTestIdentity(testsupport::TestNode(platform::ComputerName(), 3, true), "Leaving",
                                     kCloudId);
    WriteMembership();
    m_events.Set();
    m_timing.answerTimeoutMs = 100;
    m_timing.transmissions = 2;
    m_timing.busyPauseMs = 10;
  }

  void TearDown() override { ResetNodeIdentity(); }

  // What a member anchor keeps: its start-up values, a directory of two, its instance.
  void WriteMembership() {
    CLRegKey params("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    const auto id = kCloudId.ToBytes();
    ASSERT_TRUE(params.WriteString("CloudName", "Leaving"));
    ASSERT_TRUE(params.WriteString("NodeName", platform::ComputerName().c_str()));
    ASSERT_TRUE(params.WriteBinary("CloudId", id.data(), static_cast<uint32_t>(id.size())));
    ASSERT_TRUE(params.WriteDword("StartupMode", 0x300));
    ASSERT_TRUE(params.WriteDword("DirectoryInstance", 9));
    ASSERT_EQ(WriteEntry(g_localFacts.Get(), true), CLSTATUS_SUCCESS);
    ASSERT_EQ(WriteEntry(testsupport::TestNode("OTHER", 1, true), true), CLSTATUS_SUCCESS);
    DNodeFacts found;
    ASSERT_TRUE(NodeDir().LookupClid(g_localFacts.Clid(), &found)) << "the reverse map is built";
  }

  // An anchor of the cloud that answers the search for an anchor, and a leave as told.
  static ScriptedCloud::Handler Anchor(LeaveAnswer answer) {
    return [answer](DConmanMsg& request) -> std::optional<DConmanMsg> {
      if (request.MessageTag() == CMMSG_FIND_ANCHOR) return ReplyTo(request, "Leaving");
      if (request.MessageTag() != CMMSG_LEAVE || !answer.status) return std::nullopt;
      DConmanMsg reply = ReplyTo(request, "Leaving");
      reply.AppendU32(ELEM_STATUS, answer.status->Code());
      return reply;
    };
  }

  static bool KeyExists(const char* name) {
    return CLRegKey(name, RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok();
  }
  // Every key that binds the node to the cloud is gone; its own settings stay.
  static void ExpectCloudForgotten() {
    EXPECT_FALSE(KeyExists("Parameters"));
    EXPECT_FALSE(KeyExists("NodeDirectory"));
    EXPECT_FALSE(KeyExists("ReverseNodeDir"));
    EXPECT_TRUE(KeyExists("ConmanParams"));
  }
  static void ExpectCloudKept() {
    CLRegKey params("Parameters", RK_ROOT_ENGINE, RK_READ | RK_OPEN);
    EXPECT_STREQ(params.ReadString("CloudName", ""), "Leaving");
    EXPECT_EQ(params.ReadDword("StartupMode", 0), 0x300u);
    EXPECT_EQ(params.ReadDword("DirectoryInstance", 0), 9u);
    DNodeFacts self;
    EXPECT_EQ(ReadEntry(g_localFacts.Get().NodeName(), &self), CLSTATUS_SUCCESS);
  }

  std::vector<uint32_t> NewEventIds() const { return m_events.IdsSince(); }
  std::optional<testsupport::ReportedEvent> Event(uint32_t id) const { return m_events.FirstSince(id); }
  // The attempt count of CMEV_LEFTCLOUD, which travels as 4 bytes of data.
  std::optional<uint32_t> LeftCloudAttempts() {
    std::optional<testsupport::ReportedEvent> left = Event(CMEV_LEFTCLOUD);
    if (!left || left->data.size() != 4) return std::nullopt;
    uint32_t attempts;
    std::memcpy(&attempts, left->data.data(), sizeof attempts);
    return attempts;
  }

  DLeaveTiming m_timing;
  testsupport::EventMark m_events;
};

TEST_F(LeaveCompletionTest, TheEndOfTheCloudAsksNobodyAndForgetsEveryCloudKey) {
  ScriptedCloud cloud(Anchor({CLSTATUS_SUCCESS}));
  ASSERT_TRUE(CompleteLeave(SHUT_END_CLOUD, m_timing));
  EXPECT_EQ(cloud.Requests(), 0);
  EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_LEFTCLOUD});
  EXPECT_EQ(LeftCloudAttempts(), 1u);
  EXPECT_EQ(Event(CMEV_LEFTCLOUD)->strings, std::vector<std::string>{"Leaving"});
  ExpectCloudForgotten();
}

// A cloud that no longer lists the node has nothing left to remove: the node forgets it too.
TEST_F(LeaveCompletionTest, ALeaveTheCloudGrantsOrNoLongerNeedsForgetsEveryCloudKey) {
  for (const ClStatus status : {CLSTATUS_SUCCESS, CLSTATUS_NOTMEMBER}) {
    SCOPED_TRACE(status);
    SetUp();
    ScriptedCloud cloud(Anchor({status}));
    ASSERT_TRUE(CompleteLeave(SHUT_LEAVE_CLOUD, m_timing));
    const std::vector<uint32_t> expected =
        status == CLSTATUS_SUCCESS ? std::vector<uint32_t>{CMEV_LEFTCLOUD}
                                   : std::vector<uint32_t>{CMEV_LEAVEFAIL, CMEV_LEFTCLOUD};
    EXPECT_EQ(NewEventIds(), expected);
    EXPECT_EQ(LeftCloudAttempts(), 1u);
    ExpectCloudForgotten();
  }
}

// The node stays configured for the cloud it could not leave.
TEST_F(LeaveCompletionTest, ARefusedOrUnansweredLeaveKeepsTheRegistry) {
  struct Case {
    const char* what;
    LeaveAnswer answer;
    ClStatus reported;
    const char* attempts;
  };
  const Case cases[] = {
      {"refused without quorum", {CLSTATUS_LACK_OF_QUORUM}, CLSTATUS_LACK_OF_QUORUM, "1"},
      {"never answered", {}, CLSTATUS_CMTIMEOUT, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ScriptedCloud cloud(Anchor(c.answer));
    EXPECT_FALSE(CompleteLeave(SHUT_LEAVE_CLOUD, m_timing));
    EXPECT_EQ(NewEventIds(), std::vector<uint32_t>{CMEV_LEAVEFAIL});
    std::optional<testsupport::ReportedEvent> failed = Event(CMEV_LEAVEFAIL);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->strings, (std::vector<std::string>{StatusText(c.reported).Text(), "Leaving", c.attempts}));
    ExpectCloudKept();
  }
}

TEST_F(LeaveCompletionTest, ADirectoryLockedByAnotherProgramKeepsTheRegistry) {
  CLRegKey lock("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(lock.WriteString("Owner", "setuptool"));
  ASSERT_TRUE(lock.WriteString("FromNode", platform::ComputerName().c_str()));
  EXPECT_FALSE(CompleteLeave(SHUT_END_CLOUD, m_timing));
  EXPECT_EQ(NewEventIds(), (std::vector<uint32_t>{CMEV_LEFTCLOUD, CMEV_LEAVEBUSY}));
  ExpectCloudKept();
}

// ---- The thread, without an engine ----

// What the scripted anchor heard of CMMSG_SET_ANCHOR.
struct SetAnchorSeen {
  std::atomic<int> requests{0};
  std::atomic<bool> withVotes{false};
  std::atomic<bool> ofThisNode{true};
};

// One stop: the node as the directory shows it, the order, and what the stop leaves behind.
struct StopCase {
  const char* what;
  uint32_t ownVotes;                  // 0: this node is a non-anchor
  std::vector<uint32_t> otherVotes;   // the other nodes; 0 for a non-anchor
  uint32_t command;
  int32_t request;
  ClStatus setAnchorAnswer;           // the scripted anchor's status for CMMSG_SET_ANCHOR
  // Expected:
  int setAnchorRequests;
  std::optional<uint32_t> startupMode;  // nothing: left as it was (0)
  std::vector<uint32_t> events;
  uint32_t finalCommand;
  int32_t finalRequest;
};

class ShutdownThreadTest : public LeaveCompletionTest {
 protected:
  void SetUp() override {
    LeaveCompletionTest::SetUp();
    const uint32_t noEngine = 1;
    testsupport::StoreConmanParam("NoEngine", platform::kRegDword, &noEngine, sizeof noEngine);
  }

  // The directory as `c` describes it, written for an anchor node.
  void WriteDirectory(const StopCase& c) {
    ASSERT_TRUE(NodeDir().TryLock());
    ASSERT_EQ(NodeDir().ResetDirectory(false), CLSTATUS_SUCCESS);
    NodeDir().Unlock();
    const DNodeFacts self = testsupport::TestNode(platform::ComputerName(), 3, c.ownVotes != 0, c.ownVotes);
    testsupport::PublishLocalFacts(self);
    ASSERT_EQ(WriteEntry(self, true), CLSTATUS_SUCCESS);
    for (size_t i = 0; i < c.otherVotes.size(); ++i) {
      if (m_unreadableBefore == i) WriteUnreadableEntry();
      const uint32_t votes = c.otherVotes[i];
      DNodeFacts other = testsupport::TestNode("OTHER" + std::to_string(i), static_cast<int>(10 + i), votes != 0, votes);
      ASSERT_EQ(WriteEntry(other, true), CLSTATUS_SUCCESS);
    }
  }

  // An entry without values, which ends every walk of the directory at itself.
  static void WriteUnreadableEntry() {
    CLRegKey directory("NodeDirectory", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN);
    ASSERT_TRUE(CLRegKey("UNREADABLE", directory, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE).Ok());
  }

  static ScriptedCloud::Handler AnchorTaking(ClStatus answer, SetAnchorSeen* seen) {
    return [answer, seen](DConmanMsg& request) -> std::optional<DConmanMsg> {
      if (request.MessageTag() == CMMSG_FIND_ANCHOR) return ReplyTo(request, "Leaving");
      if (request.MessageTag() != CMMSG_SET_ANCHOR) return std::nullopt;
      ++seen->requests;
      uint16_t votes = 0;
      seen->withVotes.store(request.GetU16(true, ELEM_VOTES, &votes));
      std::string name;
      if (!request.GetString(true, ELEM_NODE_NAME, 15, &name) || name != platform::ComputerName()) {
        seen->ofThisNode.store(false);
      }
      DConmanMsg reply = ReplyTo(request, "Leaving");
      reply.AppendU32(ELEM_STATUS, answer.Code());
      reply.AppendFacts(ELEM_NODE_FACTS, testsupport::TestNode(platform::ComputerName(), 3, false, 0));
      return reply;
    };
  }

  // The engine interface as the service has it while its threads run.
  static void RunEngine() {
    ASSERT_EQ(g_vortanIf.LoadEngine(), CLSTATUS_SUCCESS);
    ASSERT_TRUE(g_vortanIf.NoEngine());
    ASSERT_EQ(g_vortanIf.J0(g_localFacts.Get()), CLSTATUS_SUCCESS);
    ASSERT_EQ(g_vortanIf.J1(0), CLSTATUS_SUCCESS);
  }

  void Stop(const StopCase& c) {
    SCOPED_TRACE(c.what);
    SetUp();
    WriteDirectory(c);
    ASSERT_TRUE(CLRegKey("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN).WriteDword("StartupMode", 0));
    RunEngine();
    m_events.Set();
    SetAnchorSeen seen;
    ScriptedCloud cloud(AnchorTaking(c.setAnchorAnswer, &seen));
    uint32_t command = c.command;
    int32_t request = c.request;
    std::optional<platform::Event> done = platform::Event::Create(platform::ResetMode::kManual);
    ASSERT_TRUE(done);
    auto thread = std::make_unique<DShutdownThd>(&command, &request, &*done);
    ASSERT_TRUE(thread->Start());
    ASSERT_EQ(done->Wait(30'000), platform::WaitStatus::kSignalled) << "the done event";
    thread.reset();
    ASSERT_EQ(g_vortanIf.UnloadEngine(), CLSTATUS_SUCCESS);

    EXPECT_EQ(command, c.finalCommand);
    EXPECT_EQ(request, c.finalRequest);
    EXPECT_EQ(seen.requests.load(), c.setAnchorRequests);
    EXPECT_FALSE(seen.withVotes.load()) << "a request to give the role up carries no votes";
    EXPECT_TRUE(seen.ofThisNode.load());
    EXPECT_EQ(CLRegKey("Parameters", RK_ROOT_ENGINE, RK_READ | RK_OPEN).ReadDword("StartupMode", 7),
              c.startupMode.value_or(0));
    EXPECT_EQ(NewEventIds(), c.events);
  }

  // The other node that WriteDirectory puts an unreadable entry before (none by default).
  std::optional<size_t> m_unreadableBefore;
};

TEST_F(ShutdownThreadTest, TheRoleChangesTheStopMakesAndTheStartupModeItLeaves) {
  const StopCase cases[] = {
      {"plain stop, two one-vote anchors", 1, {1}, SHUT_STOP, 0, CLSTATUS_SUCCESS,
       1, 0x300u, {CMEV_BECOMENOTANCHOR, CMEV_SHUTDOWN}, SHUT_STOP, 0},
      {"plain stop, this anchor has 2 votes", 2, {1}, SHUT_STOP, 0, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_STOP, 0},
      {"plain stop, two anchors and a non-anchor", 1, {1, 0}, SHUT_STOP, 0, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_STOP, 0},
      {"plain stop, the coordinator refuses the role change", 1, {1}, SHUT_STOP, 0, CLSTATUS_LACK_OF_QUORUM,
       1, 0x300u, {CMEV_BENOTANCHFAIL, CMEV_SHUTDOWN}, SHUT_STOP, 0},
      {"stop --anchor on a non-anchor", 0, {1}, SHUT_STOP, 1, CLSTATUS_SUCCESS,
       0, 0x100u, {CMEV_SHUTDOWN, CMEV_DEFERANCHOR}, SHUT_STOP, 1},
      {"stop --anchor on an anchor", 1, {1, 1}, SHUT_STOP, 1, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_STOP, 1},
      {"stop --no-anchor on one of three anchors", 1, {1, 1}, SHUT_STOP, -1, CLSTATUS_SUCCESS,
       1, 0u, {CMEV_SHUTDOWN, CMEV_BECOMENOTANCHOR}, SHUT_STOP, -1},
      {"stop --no-anchor refused by the coordinator", 1, {1, 1}, SHUT_STOP, -1, CLSTATUS_LACK_OF_QUORUM,
       1, std::nullopt, {CMEV_SHUTDOWN, CMEV_BENOTANCHFAIL}, SHUT_STOP, -1},
      {"stop --no-anchor on the only anchor", 1, {0}, SHUT_STOP, -1, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN, CMEV_BENOTANCHFAIL}, SHUT_STOP, -1},
      {"leave of the only node", 1, {}, SHUT_LEAVE_CLOUD, -1, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_END_CLOUD, 0},
      {"leave of the only anchor with a non-anchor", 1, {0}, SHUT_LEAVE_CLOUD, -1, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_LEAVEFAIL, CMEV_SHUTDOWN}, SHUT_STOP, 0},
      {"leave of one of two anchors", 1, {1}, SHUT_LEAVE_CLOUD, -1, CLSTATUS_SUCCESS,
       1, 0x300u, {CMEV_BECOMENOTANCHOR, CMEV_SHUTDOWN}, SHUT_LEAVE_CLOUD, 0},
      {"leave of a non-anchor", 0, {1}, SHUT_LEAVE_CLOUD, 0, CLSTATUS_SUCCESS,
       0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_LEAVE_CLOUD, 0},
  };
  for (const StopCase& c : cases) Stop(c);
}

// A walk that stops early shows only part of the cloud: taken for the whole, it would end a cloud
// of two anchors on a leave, or give up the role of one of two anchors that have a third node.
// Nothing is decided from such a part: the leave asks the cloud and the stop changes nothing.
TEST_F(ShutdownThreadTest, ADirectoryWalkThatStopsEarlyDecidesNothingFromThePartItSaw) {
  m_unreadableBefore = 0;
  Stop({"leave of one of two anchors, an unreadable entry before the other", 1, {1}, SHUT_LEAVE_CLOUD, -1,
        CLSTATUS_SUCCESS, 1, 0x300u, {CMEV_BECOMENOTANCHOR, CMEV_SHUTDOWN}, SHUT_LEAVE_CLOUD, 0});
  m_unreadableBefore = 1;
  Stop({"plain stop, two anchors, an unreadable entry before the non-anchor", 1, {1, 0}, SHUT_STOP, 0,
        CLSTATUS_SUCCESS, 0, std::nullopt, {CMEV_SHUTDOWN}, SHUT_STOP, 0});
}

}  // namespace
