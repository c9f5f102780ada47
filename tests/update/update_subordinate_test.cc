// A subordinate of directory updates: the node under test answers prepares from a coordinator
// played by the test (NODEB, 0.1, whose heartbeats the stand-in engine hears), waits for its
// notice or abort, and gives up when the engine reports the coordinator gone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "node/globals.h"
#include "service/events.h"
#include "service/status.h"
#include "tests/support/test_nodes.h"
#include "tests/update/update_fixture.h"
#include "update/update_state.h"

namespace updatetest {
namespace {

using std::chrono::milliseconds;
using testsupport::FactsText;

// How long a probe waits for an answer a subordinate never gives.
constexpr milliseconds kSilence{700};

DClidList Only(DClid clid) {
  DClidList list;
  list.Append(clid);
  return list;
}

// The node NODED as the coordinator NODEB would add it: the next free identifier and the next
// instance (NODEA was 1, NODEB 2).
DNodeFacts NodeD() {
  DNodeFacts facts = testsupport::TestNode("NODED", 2, false);
  facts.SetDbInstance(3);
  return facts;
}

class SubordinateTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (HasFatalFailure()) return;
    AddLiveNodeB();
    StartNode();
  }

  // The coordinator NODEB's prepare for NODED with `sequence`, and the node's answer.
  std::optional<ClStatus> PrepareNodeD(uint32_t sequence) {
    DConmanMsg prepare = PrepareFrom(kNodeB, sequence, COMMAND_ADD_NODE, NodeD());
    return OtherAsks(prepare);
  }
  std::optional<ClStatus> AbortFrom(DClid sender, uint32_t sequence) {
    DConmanMsg abort = ProtocolMessage(CMMSG_UPDATE_ABORT, sequence, sender, Only(kNodeA));
    return OtherAsks(abort, kSilence);
  }
  void ExpectDirectoryUnchanged() {
    EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEB"}));
    EXPECT_EQ(Instance(), 2u);
  }
};

TEST_F(SubordinateTest, WaitsForItsCoordinatorsNoticeAnsweringOnlyReadsAndAppliesIt) {
  ASSERT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS);
  EXPECT_FALSE(AnswersFindAnchor(kSilence)) << "a subordinate is no anchor to send a change to";
  // The reads of the directory are answered, from the directory before the update.
  DConmanMsg facts = ClientRequest(CMMSG_GET_FACTS, 4, "NODEB");
  Send(facts);
  std::optional<DConmanMsg> read = m_requester.Receive();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->MessageTag(), ReplyTag(CMMSG_GET_FACTS));
  DNodeFacts nodeB;
  ASSERT_TRUE(read->GetFacts(true, ELEM_NODE_FACTS, &nodeB));
  EXPECT_EQ(nodeB.NodeName(), "NODEB");

  DConmanMsg join = ClientRequest(CMMSG_JOIN, 5, "NODEE");
  const std::optional<Answer> busy = Ask(join);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, CLSTATUS_NODEDIR_BUSY);
  EXPECT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS) << "a repeated prepare gets the same answer";
  EXPECT_EQ(PrepareNodeD(32), CLSTATUS_NODEDIR_BUSY) << "another prepare of the coordinator";
  DConmanMsg foreign = PrepareFrom(kOtherAnchor, 31, COMMAND_ADD_NODE, NodeD());
  EXPECT_FALSE(OtherAsks(foreign, kSilence)) << "a prepare of no anchor of the directory";
  EXPECT_FALSE(AbortFrom(kOtherAnchor, 33)) << "an abort of no anchor of the directory";

  // Notices that are not the update's own change nothing.
  DNodeFacts ahead = NodeD();
  ahead.SetDbInstance(4);
  DConmanMsg notices[] = {Notice(CMMSG_NODE_ADDED, kOtherAnchor, NodeD()),
                          Notice(CMMSG_NODE_ADDED, kNodeB, ahead),
                          Notice(CMMSG_NODE_CHANGED, kNodeB, NodeD())};
  for (DConmanMsg& notice : notices) OtherSends(notice);
  EXPECT_FALSE(AnswersFindAnchor(kSilence)) << "still waiting";
  ExpectDirectoryUnchanged();

  DConmanMsg own = Notice(CMMSG_NODE_ADDED, kNodeB, NodeD());
  OtherSends(own);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(5000))) << "idle once the notice is applied";
  ASSERT_TRUE(Entry("NODED"));
  EXPECT_EQ(FactsText(*Entry("NODED")), FactsText(NodeD()));
  ASSERT_TRUE(EngineEntry(NodeD().Clid()));
  EXPECT_EQ(Instance(), 3u);
}

// A client's change that reaches a subordinate is held back and served once the wait is over;
// the prepare of that ended update, coming again late, is passed over.
TEST_F(SubordinateTest, AChangeHeldBackIsServedOnceTheUpdateEndsAndALatePrepareIsPassedOver) {
  ASSERT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS);
  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  DConmanMsg join = ClientRequest(CMMSG_JOIN, 6, "NODEE");
  Send(join);
  DConmanMsg own = Notice(CMMSG_NODE_ADDED, kNodeB, NodeD());
  OtherSends(own);
  const std::optional<Answer> answer = AnswerTo(join);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS) << "coordinated once NODED's update had ended";
  EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEB", "NODED", "NODEE"}));
  EXPECT_TRUE(BecomesIdle(milliseconds(5000)));

  DConmanMsg late = PrepareFrom(kNodeB, 31, COMMAND_ADD_NODE, NodeD());
  EXPECT_FALSE(OtherAsks(late, kSilence));
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000))) << "still idle";
}

// Another anchor's abort is answered, since this node holds nothing of that update (its
// coordinator may be giving way to the one this node waits for); the wait goes on until its own
// coordinator's abort.
TEST_F(SubordinateTest, AnotherAnchorsAbortIsAnsweredAndTheWaitGoesOn) {
  DNodeFacts third = testsupport::TestNode("NODEE", static_cast<int>(kOtherAnchor.Value()), true);
  third.SetNetAddr(DNetAddr::Inet(6, testmsg::kLoopback, third.NetAddr().Port()));
  AddEntry(third);
  DNodeFacts noded = NodeD();
  noded.SetDbInstance(4);
  DConmanMsg prepare = PrepareFrom(kNodeB, 70, COMMAND_ADD_NODE, noded);
  ASSERT_EQ(OtherAsks(prepare), CLSTATUS_SUCCESS);
  EXPECT_EQ(AbortFrom(kOtherAnchor, 71), CLSTATUS_SUCCESS);
  EXPECT_FALSE(AnswersFindAnchor(kSilence)) << "still waiting for NODEB";
  EXPECT_EQ(AbortFrom(kNodeB, 72), CLSTATUS_SUCCESS);
  EXPECT_TRUE(BecomesIdle(milliseconds(5000)));
  EXPECT_EQ(Instance(), 3u);
}

// A prepare makes its target wait for the sender: one that no anchor sent (the null sender, or a
// live anchor's identifier from another address) would park the node and abort every update.
TEST_F(SubordinateTest, PreparesOfSendersThatCannotBeTrustedAreDropped) {
  testmsg::LoopbackPeer elsewhere(Ipv4Bytes{127, 0, 0, 3});
  DConmanMsg forged = PrepareFrom(kNodeB, 31, COMMAND_ADD_NODE, NodeD());
  elsewhere.Send(forged, ServiceAddr());
  DConmanMsg nullSender = PrepareFrom(DClid::Null(), 32, COMMAND_ADD_NODE, NodeD());
  EXPECT_FALSE(OtherAsks(nullSender, kSilence));
  EXPECT_FALSE(elsewhere.Receive(milliseconds(0)));
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000))) << "still idle";
  EXPECT_EQ(PrepareNodeD(33), CLSTATUS_SUCCESS) << "the real coordinator is served";
  EXPECT_EQ(EventStrings(CMEV_UNTRUSTED).size(), 1u);
}

TEST_F(SubordinateTest, ItsCoordinatorsAbortEndsTheWaitWithoutAChange) {
  ASSERT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS);
  EXPECT_EQ(AbortFrom(kNodeB, 34), CLSTATUS_SUCCESS);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
  EXPECT_EQ(AbortFrom(kNodeB, 35), CLSTATUS_SUCCESS) << "idle, a repeated abort is answered";
  DConmanMsg notice = Notice(CMMSG_NODE_ADDED, kNodeB, NodeD());
  OtherSends(notice);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
  ExpectDirectoryUnchanged();
}

TEST_F(SubordinateTest, DirectorySynchronisationReleasesIt) {
  ASSERT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS);
  EXPECT_FALSE(AnswersFindAnchor(kSilence));
  m_requests->PostReleaseSubordinate();
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
  ExpectDirectoryUnchanged();
}

// While the engine hears the coordinator the subordinate keeps waiting past the watchdog's
// period; once the engine reports it down, the watchdog returns the node to idle.
TEST_F(SubordinateTest, AWatchdogEndsTheWaitWhenTheEngineReportsTheCoordinatorDown) {
  ASSERT_EQ(PrepareNodeD(31), CLSTATUS_SUCCESS);
  EXPECT_FALSE(AnswersFindAnchor(milliseconds(DUpdateProcessor::kWatchdogMs + 1000)));
  m_heartbeats->Silence(kNodeB);
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return m_vif.JNodeState(kNodeB) == CLSTATUS_NODESTATE_DOWN; }));
  EXPECT_TRUE(BecomesIdle(milliseconds(DUpdateProcessor::kWatchdogMs + 2000)));
  ExpectDirectoryUnchanged();
}

// A prepare is checked against this node's own directory; whatever the answer, the node waits
// for the coordinator's abort.
struct PrepareCase {
  const char* what;
  uint32_t command;
  std::function<DNodeFacts()> facts;
  ClStatus status;
};

class PrepareCheckTest : public SubordinateTest,
                         public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareCheckTest, AnswersItsOwnCheckAndWaitsForTheAbort) {
  DConmanMsg prepare = PrepareFrom(kNodeB, 50, GetParam().command, GetParam().facts());
  EXPECT_EQ(OtherAsks(prepare), GetParam().status);
  EXPECT_FALSE(AnswersFindAnchor(kSilence));
  EXPECT_EQ(AbortFrom(kNodeB, 51), CLSTATUS_SUCCESS);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
  ExpectDirectoryUnchanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareCheckTest,
    ::testing::Values(
        PrepareCase{"Accepted", COMMAND_ADD_NODE, NodeD, CLSTATUS_SUCCESS},
        PrepareCase{"StaleInstance", COMMAND_ADD_NODE,
                    [] {
                      DNodeFacts facts = NodeD();
                      facts.SetDbInstance(5);
                      return facts;
                    },
                    CLSTATUS_STALE_NODEDIR},
        PrepareCase{"IdentifierInUse", COMMAND_ADD_NODE,
                    [] {
                      DNodeFacts facts = NodeD();
                      facts.SetClid(kNodeB);
                      return facts;
                    },
                    CLSTATUS_DUPLICLID},
        PrepareCase{"NameInUseElsewhere", COMMAND_ADD_NODE,
                    [] {
                      DNodeFacts facts = NodeD();
                      facts.SetNodeName("NODEB");
                      return facts;
                    },
                    CLSTATUS_ALREADYMEMBERDA},
        PrepareCase{"UnknownCommand", 7, NodeD, CLSTATUS_INVALID_OP},
        PrepareCase{"ChangeOfAnAbsentNode", COMMAND_CHANGE_ADDRESS, NodeD, CLSTATUS_NOTMEMBER}),
    [](const ::testing::TestParamInfo<PrepareCase>& param) {
      return std::string(param.param.what);
    });

TEST_F(SubordinateTest, PreparesItCannotTakeLeaveItIdle) {
  DConmanMsg factless = ProtocolMessage(CMMSG_UPDATE_PREPARE, 60, kNodeB, Only(kNodeA));
  EXPECT_TRUE(factless.AppendU16(ELEM_UPDATE_COMMAND, COMMAND_ADD_NODE));
  EXPECT_EQ(OtherAsks(factless), CLSTATUS_CONMANMSG_FORMAT);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));

  DConmanMsg elsewhere = PrepareFrom(kNodeB, 61, COMMAND_ADD_NODE, NodeD());
  elsewhere.TruncateAt(ELEM_TARGETS);
  EXPECT_TRUE(elsewhere.AppendClids(ELEM_TARGETS, Only(kOtherAnchor)));
  EXPECT_FALSE(OtherAsks(elsewhere, kSilence)) << "not addressed to this node";

  ASSERT_TRUE(m_store->TryLock());  // another activity holds the directory
  DConmanMsg busy = PrepareFrom(kNodeB, 62, COMMAND_ADD_NODE, NodeD());
  const std::optional<ClStatus> status = OtherAsks(busy);
  m_store->Unlock();
  EXPECT_EQ(status, CLSTATUS_NODEDIR_BUSY);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
  ExpectDirectoryUnchanged();
}

}  // namespace
}  // namespace updatetest
