// The coordinator of directory updates: a real node on loopback takes client changes, asks the
// scripted anchor NODEB, commits through its directory store and stand-in engine, and answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "node/globals.h"
#include "platform/syscall.h"
#include "service/events.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/support/test_nodes.h"
#include "tests/update/update_fixture.h"
#include "update/update_state.h"

namespace updatetest {
namespace {

using std::chrono::milliseconds;
using testsupport::FactsText;
using Strings = std::vector<std::vector<std::string>>;

std::string Text(ClStatus status) { return StatusText(status).Text(); }

// A node that is not an anchor, at 127.0.0.3.
DNodeFacts NodeC() { return testsupport::TestNode("NODEC", 2, false); }

// A client's join request. Without `votes` the votes element is left out and the node joins as a
// plain member; with it, even as 1, it asks to be an anchor.
DConmanMsg Join(uint32_t sequence, const std::string& name, std::optional<uint16_t> votes,
                uint16_t type = NODE_TYPE_NT_WORKSTATION) {
  DConmanMsg join = UpdateTest::ClientRequest(CMMSG_JOIN, sequence, name);
  if (votes) {
    EXPECT_TRUE(join.AppendU16(ELEM_VOTES, *votes));
  }
  EXPECT_TRUE(join.AppendU16(ELEM_NODE_TYPE, static_cast<uint16_t>(type)));
  return join;
}

DClidList Only(DClid clid) {
  DClidList list;
  list.Append(clid);
  return list;
}

DClidList TargetsOf(DConmanMsg& message) {
  DClidList targets;
  EXPECT_TRUE(message.GetClids(true, ELEM_TARGETS, &targets));
  return targets;
}

// Unlike TargetsOf, this does not fail the test when the element is missing, so check the result
// before using it.
std::optional<DNodeFacts> FactsIn(DConmanMsg& message) {
  DNodeFacts facts;
  if (!message.GetFacts(true, ELEM_NODE_FACTS, &facts)) return std::nullopt;
  return facts;
}

// GoogleTest accepts only letters, digits and underscores here and needs a different name for each
// case of a suite, so `what` has to keep to that.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.what;
}

using CoordinatorTest = UpdateTest;

TEST_F(CoordinatorTest, AJoinOnTheOnlyAnchorCommitsWithoutAskingAnyoneAndAnnouncesIt) {
  // The directory starts with NODEA alone at instance 1. The change makes instance 2, which the
  // answer, the new facts, the directory and the notice must all carry.
  StartNode();
  DConmanMsg join = Join(11, "NODEC", std::nullopt);
  const std::optional<Answer> answer = Ask(join);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS);
  EXPECT_EQ(answer->instance, 2u);
  EXPECT_EQ(answer->cloudId, kCloudId);
  ASSERT_TRUE(answer->facts);
  const DNodeFacts joined = *answer->facts;
  EXPECT_EQ(joined.Clid(), DClid::FromValue(1)) << "the lowest free member";
  EXPECT_FALSE(joined.PermaClid().IsNull());
  EXPECT_FALSE(joined.IsAnchor());
  EXPECT_EQ(joined.Votes(), 0u);
  EXPECT_EQ(joined.Type(), NODE_TYPE_NT_WORKSTATION);
  EXPECT_EQ(joined.NetAddr().ToText(), "127.0.0.1:7317") << "the requester's address";
  EXPECT_EQ(joined.DbInstance(), 2u);

  ASSERT_TRUE(Entry("NODEC"));
  // The facts told to the client are the reference: the directory, the engine and the notice must
  // hold the same ones.
  EXPECT_EQ(FactsText(*Entry("NODEC")), FactsText(joined));
  ASSERT_TRUE(EngineEntry(joined.Clid()));
  EXPECT_EQ(FactsText(*EngineEntry(joined.Clid())), FactsText(joined));
  EXPECT_EQ(Instance(), 2u);
  // The notice is awaited before it is read. NODEB is not in this directory and still hears it,
  // while no prepare is sent, as there is no other anchor to ask.
  ASSERT_TRUE(NodeBHears(CMMSG_NODE_ADDED, 1));
  DConmanMsg notice = std::move(HeardByNodeB(CMMSG_NODE_ADDED)[0]);
  ASSERT_TRUE(FactsIn(notice));
  EXPECT_EQ(FactsText(*FactsIn(notice)), FactsText(joined));
  EXPECT_EQ(FactsIn(notice)->DbInstance(), 2u);
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_PREPARE).empty());
  EXPECT_EQ(EventStrings(CMEV_NODEADDED),
            (Strings{{"NODEC", "0.1", joined.PermaClid().ToText(), "127.0.0.1:7317"}}));
  // An answer to this question is the tests' sign that no update is in progress; a node still
  // bound to one stays silent, as the last test shows.
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000))) << "idle again";
}

TEST_F(CoordinatorTest, ARepeatWithinThirtySecondsGetsTheRecordedStatusWithoutASecondChange) {
  StartNode();
  DConmanMsg join = Join(21, "NODEC", std::nullopt);
  const std::optional<Answer> first = Ask(join);
  ASSERT_TRUE(first && first->facts);
  ASSERT_EQ(first->status, CLSTATUS_SUCCESS);

  // Built anew with the same sequence, name and requester. Carrying it out again would give
  // CLSTATUS_ALREADYMEMBER, as sequence 22 does below; success shows that the recorded status was
  // used.
  DConmanMsg repeat = Join(21, "NODEC", std::nullopt);
  const std::optional<Answer> again = Ask(repeat);
  ASSERT_TRUE(again && again->facts);
  EXPECT_EQ(again->status, CLSTATUS_SUCCESS);
  EXPECT_EQ(FactsText(*again->facts), FactsText(*first->facts));
  EXPECT_EQ(again->instance, 2u);
  EXPECT_EQ(again->cloudId, kCloudId);
  EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEC"}));
  EXPECT_EQ(EventStrings(CMEV_NODEADDED).size(), 1u);

  DConmanMsg fresh = Join(22, "NODEC", std::nullopt);
  const std::optional<Answer> anew = Ask(fresh);
  ASSERT_TRUE(anew);
  EXPECT_EQ(anew->status, CLSTATUS_ALREADYMEMBER) << "another sequence is another request";
  EXPECT_EQ(Instance(), 2u);
}

// A join of a name already in the directory changes nothing and answers how the stored entry
// differs from what was asked, with the stored facts.
struct PresentCase {
  const char* what;
  Ipv4Bytes storedAt;
  // Absent for a plain member; a number asks for an anchor, which the stored NODEC is not.
  std::optional<uint16_t> votes;
  uint16_t type;
  ClStatus status;
};

class JoinOfAPresentNodeTest : public UpdateTest,
                               public ::testing::WithParamInterface<PresentCase> {};

TEST_P(JoinOfAPresentNodeTest, AnswersWithTheStoredFacts) {
  DNodeFacts stored = NodeC();
  stored.SetNetAddr(DNetAddr::Inet(6, GetParam().storedAt, 7317));
  AddEntry(stored);
  StartNode();
  DConmanMsg join = Join(5, "NODEC", GetParam().votes, GetParam().type);
  const std::optional<Answer> answer = Ask(join);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam().status);
  ASSERT_TRUE(answer->facts);
  EXPECT_EQ(FactsText(*answer->facts), FactsText(stored));
  EXPECT_EQ(answer->facts->DbInstance(), 2u);
  EXPECT_EQ(answer->cloudId, kCloudId);
  // NODEA and the added NODEC make instance 2 before the request, and a join that changes nothing
  // must not raise it.
  EXPECT_EQ(Instance(), 2u);
  EXPECT_EQ(FactsText(*Entry("NODEC")), FactsText(stored));
  EXPECT_EQ(EventStrings(CMEV_NODEADDERR), (Strings{{Text(GetParam().status), "NODEC"}}));
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinOfAPresentNodeTest,
    ::testing::Values(
        PresentCase{"same", {127, 0, 0, 1}, std::nullopt, NODE_TYPE_NT_WORKSTATION,
                    CLSTATUS_ALREADYMEMBER},
        PresentCase{"address", {127, 0, 0, 3}, std::nullopt, NODE_TYPE_NT_WORKSTATION,
                    CLSTATUS_ALREADYMEMBERDA},
        PresentCase{"type", {127, 0, 0, 1}, std::nullopt, NODE_TYPE_NT_SERVER,
                    CLSTATUS_ALREADYMEMBERDP},
        PresentCase{"role", {127, 0, 0, 1}, 1, NODE_TYPE_NT_WORKSTATION,
                    CLSTATUS_ALREADYMEMBERDP}),
    CaseName<PresentCase>);

// With a second live anchor every change is prepared with it first; its refusal aborts the
// change everywhere.
TEST_F(CoordinatorTest, AJoinWithTwoAnchorsIsPreparedWithTheOtherBeforeItIsCommitted) {
  AddLiveNodeB();
  // NODEB's reply has to be scripted before the request, because the join is answered only after
  // the prepare has been.
  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  StartNode();
  DConmanMsg join = Join(7, "NODEC", 1);
  const std::optional<Answer> answer = Ask(join);
  ASSERT_TRUE(answer && answer->facts);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS);

  std::vector<DConmanMsg> prepares = HeardByNodeB(CMMSG_UPDATE_PREPARE);
  ASSERT_EQ(prepares.size(), 1u);
  DConmanMsg& prepare = prepares[0];
  EXPECT_EQ(TargetsOf(prepare), Only(kNodeB)) << "the node counts itself";
  uint16_t command = 0;
  EXPECT_TRUE(prepare.GetU16(true, ELEM_UPDATE_COMMAND, &command));
  EXPECT_EQ(command, COMMAND_ADD_NODE);
  ASSERT_TRUE(FactsIn(prepare));
  // The prepare already carries the final facts: clid 2, the next free one after NODEA and NODEB,
  // and instance 3, one above the current 2. What is committed and answered must be these same
  // facts.
  const DNodeFacts prepared = *FactsIn(prepare);
  EXPECT_EQ(prepared.Clid(), DClid::FromValue(2));
  EXPECT_TRUE(prepared.IsAnchor());
  EXPECT_EQ(prepared.Votes(), VOTES_ANCHOR_MARK | 1) << "the coordinator marks anchors it adds";
  EXPECT_EQ(prepared.DbInstance(), 3u);
  EXPECT_EQ(FactsText(*answer->facts), FactsText(prepared));
  EXPECT_EQ(FactsText(*Entry("NODEC")), FactsText(prepared));
  EXPECT_EQ(Instance(), 3u);
  ASSERT_TRUE(NodeBHears(CMMSG_NODE_ADDED, 1));
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_ABORT).empty());
}

// The parameter is NODEB's refusal and also the status the client must get, passed on unchanged.
class RefusedPrepareTest : public UpdateTest, public ::testing::WithParamInterface<ClStatus> {};

TEST_P(RefusedPrepareTest, AbortsWithTheRefusalAndChangesNothing) {
  AddLiveNodeB();
  NodeBAnswersPrepares(GetParam());
  StartNode();
  DConmanMsg join = Join(8, "NODEC", std::nullopt);
  const std::optional<Answer> answer = Ask(join);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam());
  EXPECT_FALSE(answer->facts);
  EXPECT_EQ(HeardByNodeB(CMMSG_UPDATE_ABORT).size(), 1u) << "the abort is sent before the answer";
  EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEB"}));
  EXPECT_EQ(Instance(), 2u);
  EXPECT_TRUE(HeardByNodeB(CMMSG_NODE_ADDED).empty());
  EXPECT_EQ(EventStrings(CMEV_NODEADDERR), (Strings{{Text(GetParam()), "NODEC"}}));
  EXPECT_EQ(EventStrings(CMEV_UPDREFUSED), (Strings{{Text(GetParam()), "NODEB", "NODEC"}}))
      << "the refusing anchor is named";
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
}

// The last: an anchor whose registry cannot be written (its disk is full) answers with the
// registry's error, which the requester does not retry as it retries a busy directory.
INSTANTIATE_TEST_SUITE_P(Statuses, RefusedPrepareTest,
                         ::testing::Values(CLSTATUS_STALE_NODEDIR, CLSTATUS_DUPLICLID,
                                           CLSTATUS_NODEDIR_BUSY,
                                           ClStatus::Win32(platform::kErrorDiskFull)));

// An anchor that keeps refusing is named once for the series: again when it refuses with another
// status, and after a prepare that every anchor accepted.
TEST_F(CoordinatorTest, ARefusingAnchorIsNamedOncePerSeries) {
  AddLiveNodeB();
  StartNode();
  const ClStatus full = ClStatus::Win32(platform::kErrorDiskFull);
  struct Step {
    ClStatus nodeB;
    const char* node;
  };
  const Step steps[] = {{full, "NODEC"},
                        {full, "NODEC"},
                        {CLSTATUS_NODEDIR_BUSY, "NODEC"},
                        {CLSTATUS_SUCCESS, "NODEC"},
                        {full, "NODED"}};
  uint32_t sequence = 20;
  for (const Step& step : steps) {
    SCOPED_TRACE(sequence);
    NodeBAnswersPrepares(step.nodeB);
    DConmanMsg join = Join(++sequence, step.node, std::nullopt);
    const std::optional<Answer> answer = Ask(join);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, step.nodeB);
  }
  EXPECT_EQ(EventStrings(CMEV_UPDREFUSED), (Strings{{Text(full), "NODEB", "NODEC"},
                                                    {Text(CLSTATUS_NODEDIR_BUSY), "NODEB", "NODEC"},
                                                    {Text(full), "NODEB", "NODED"}}));
}

TEST_F(CoordinatorTest, WithoutQuorumNothingIsAskedOrChanged) {
  // An anchor whose heartbeat the engine never hears: counted as heard at its add, it is down once
  // the up window has passed.
  AddEntry(NodeB());
  ASSERT_TRUE(testsupport::WaitFor([&] { return m_vif.JNodeState(kNodeB) == CLSTATUS_NODESTATE_DOWN; }));
  StartNode();
  DConmanMsg join = Join(9, "NODEC", std::nullopt);
  const std::optional<Answer> answer = Ask(join);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_LACK_OF_QUORUM);
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_PREPARE).empty());
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_ABORT).empty());
  EXPECT_EQ(Instance(), 2u);
}

TEST_F(CoordinatorTest, RequestsWithoutANameOrWhileTheDirectoryIsLockedAreRefusedAtOnce) {
  StartNode();
  DConmanMsg nameless = testmsg::TestMessage(CMMSG_JOIN, 3, DClid::Null(), kCloud);
  std::optional<Answer> answer = Ask(nameless);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_CONMANMSG_FORMAT);

  ASSERT_TRUE(m_store->TryLock());  // another activity, such as directory synchronisation
  DConmanMsg join = Join(4, "NODEC", std::nullopt);
  answer = Ask(join);
  // Released before the assertions: a failed ASSERT leaves the test at once and would leave the
  // lock held.
  m_store->Unlock();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_NODEDIR_BUSY);
  EXPECT_FALSE(answer->facts);

  DConmanMsg retry = Join(5, "NODEC", std::nullopt);
  answer = Ask(retry);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS) << "a busy answer is not remembered as final";
}

// A change whose entry cannot be changed starts from fresh facts, which carry the requester's
// address.
constexpr char kRequesterAddress[] = "{requester}";

// Every kind of change through two anchors: what is asked of NODEB, what is written, what the
// cloud hears and what is reported.
struct ChangeCase {
  const char* what;
  uint16_t tag;
  const char* name;
  DClid sender;
  // Adds the elements that only this kind of change needs; null for none.
  std::function<void(DConmanMsg*)> extra;
  ClStatus status;
  size_t prepares;      // heard by NODEB
  uint16_t notice;      // heard by NODEB, 0 for none
  uint32_t event;
  ClStatus eventStatus;  // the event's first string is its text; success when it has none
  std::vector<std::string> eventStrings;
  // Looks at what the change left behind. It is called in each case without a test for null, so it
  // must be set even when there is nothing to check.
  std::function<void(UpdateTest*)> check;
};

class ChangeTest : public UpdateTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, IsPreparedCommittedAnnouncedAndReported) {
  const ChangeCase& c = GetParam();
  // NODEA, NODEC and NODEB make three entries and instance 3 before the request.
  AddEntry(NodeC());
  AddLiveNodeB();
  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  StartNode();
  DConmanMsg request = ClientRequest(c.tag, 30, c.name, c.sender);
  if (c.extra) c.extra(&request);
  const std::optional<Answer> answer = Ask(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, c.status);
  EXPECT_EQ(HeardByNodeB(CMMSG_UPDATE_PREPARE).size(), c.prepares);
  // A notice goes with a commit, and the facts in it carry the new instance 4. Without one the
  // directory must still be at 3.
  if (c.notice != 0) {
    ASSERT_TRUE(NodeBHears(c.notice, 1));
    std::vector<DConmanMsg> notices = HeardByNodeB(c.notice);
    ASSERT_TRUE(FactsIn(notices[0]));
    EXPECT_EQ(FactsIn(notices[0])->DbInstance(), 4u);
    EXPECT_EQ(Instance(), 4u);
  } else {
    EXPECT_EQ(Instance(), 3u);
  }
  std::vector<std::string> expected = c.eventStrings;
  // The error event of a leave begins with the status text; that of an address change does not,
  // although it reports a failure, so those cases keep eventStatus at success.
  if (!c.eventStatus.IsSuccess()) expected.insert(expected.begin(), Text(c.eventStatus));
  for (std::string& text : expected) {
    // The table of cases is built before any fixture exists, so the requester's real address can
    // only be put in here.
    if (text == kRequesterAddress) text = m_requester.Address().ToText();
  }
  EXPECT_EQ(EventStrings(c.event), Strings{expected});
  c.check(this);
  EXPECT_TRUE(AnswersFindAnchor(milliseconds(2000)));
}

void AddAddress(DConmanMsg* request) {
  EXPECT_TRUE(request->AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, {127, 0, 0, 9}, 4000)));
}

// Above the limit on purpose: 300 votes are stored and reported as 255.
void AddVotes(DConmanMsg* request) { EXPECT_TRUE(request->AppendU16(ELEM_VOTES, 300)); }

// Prepares are counted at NODEB. Its own removal costs none, since the anchor that leaves is not
// asked and no other is left, yet losing its anchor role does ask it. Requests that fail early (an
// unknown name, a missing address) reach NODEB neither as prepare nor as notice. An unknown name
// is CLSTATUS_NOTMEMBER for a leave but CLSTATUS_CONMANFAIL for an address change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeTest,
    ::testing::Values(
        ChangeCase{"Leave", CMMSG_LEAVE, "NODEC", DClid::FromValue(2), nullptr, CLSTATUS_SUCCESS,
                   1, CMMSG_NODE_REMOVED, CMEV_NODEREMOVED, CLSTATUS_SUCCESS, {"NODEC"},
                   [](UpdateTest* node) {
                     EXPECT_FALSE(node->Entry("NODEC"));
                     EXPECT_FALSE(node->EngineEntry(DClid::FromValue(2)));
                   }},
        ChangeCase{"LeaveOfAnUnknownNode", CMMSG_LEAVE, "NODEX", DClid::Null(), nullptr,
                   CLSTATUS_NOTMEMBER, 0, 0, CMEV_NODEREMERR, CLSTATUS_NOTMEMBER, {"NODEX"},
                   [](UpdateTest* node) { EXPECT_EQ(node->Names().size(), 3u); }},
        ChangeCase{"LeaveOfTheOtherAnchor", CMMSG_LEAVE, "NODEB", kNodeB, nullptr,
                   CLSTATUS_SUCCESS, 0, CMMSG_NODE_REMOVED, CMEV_NODEREMOVED, CLSTATUS_SUCCESS,
                   {"NODEB"},
                   [](UpdateTest* node) { EXPECT_FALSE(node->Entry("NODEB")); }},
        ChangeCase{"ChangeAddress", CMMSG_CHANGE_ADDRESS, "NODEC", DClid::FromValue(2),
                   AddAddress, CLSTATUS_SUCCESS, 1, CMMSG_NODE_CHANGED, CMEV_ADDRCHANGED,
                   CLSTATUS_SUCCESS, {"NODEC", "127.0.0.9:7317"},
                   [](UpdateTest* node) {
                     ASSERT_TRUE(node->Entry("NODEC"));
                     EXPECT_EQ(node->Entry("NODEC")->NetAddr().ToText(), "127.0.0.9:7317")
                         << "the entry's port stays";
                   }},
        ChangeCase{"ChangeAddressOfAnUnknownNode", CMMSG_CHANGE_ADDRESS, "NODEX", DClid::Null(),
                   AddAddress, CLSTATUS_CONMANFAIL, 0, 0, CMEV_ADDRCHGERR, CLSTATUS_SUCCESS,
                   {"NODEX", kRequesterAddress}, [](UpdateTest*) {}},
        ChangeCase{"ChangeAddressToNoAddress", CMMSG_CHANGE_ADDRESS, "NODEC", DClid::Null(),
                   nullptr, CLSTATUS_CONMANFAIL, 0, 0, CMEV_ADDRCHGERR, CLSTATUS_SUCCESS,
                   {"NODEC", kRequesterAddress},
                   [](UpdateTest* node) {
                     // The address from the setup: a request without one must not fall back to the
                     // requester's, although that is the one the event reports.
                     EXPECT_EQ(node->Entry("NODEC")->NetAddr().ToText(), "127.0.0.3:7317");
                   }},
        ChangeCase{"SetAnchor", CMMSG_SET_ANCHOR, "NODEC", DClid::FromValue(2), AddVotes,
                   CLSTATUS_SUCCESS, 1, CMMSG_NODE_CHANGED, CMEV_VOTESCHANGEDA, CLSTATUS_SUCCESS,
                   {"NODEC", "255"},
                   [](UpdateTest* node) {
                     ASSERT_TRUE(node->Entry("NODEC"));
                     EXPECT_TRUE(node->Entry("NODEC")->IsAnchor());
                     EXPECT_EQ(node->Entry("NODEC")->Votes(), VOTES_ANCHOR_MARK | 255);
                   }},
        ChangeCase{"SetAnchorWithoutVotes", CMMSG_SET_ANCHOR, "NODEB", kNodeB, nullptr,
                   CLSTATUS_SUCCESS, 1, CMMSG_NODE_CHANGED, CMEV_VOTESCHANGEDN, CLSTATUS_SUCCESS,
                   {"NODEB", "0"},
                   [](UpdateTest* node) {
                     // No votes element means 0 votes, which takes the anchor role away but leaves
                     // the node a member.
                     ASSERT_TRUE(node->Entry("NODEB"));
                     EXPECT_FALSE(node->Entry("NODEB")->IsAnchor());
                     EXPECT_EQ(node->Entry("NODEB")->Votes(), 0u);
                   }}),
    CaseName<ChangeCase>);

// Two anchors that coordinate at the same time settle it at once: the lower identifier goes on.
// NODEB's side is played here: it answers nothing while it coordinates, and its prepare, abort and
// notice come from m_other. First the node (0.0) has precedence over NODEB (0.1): it refuses
// NODEB's prepare busy and answers its abort while its own prepare still waits for NODEB, and its
// join goes through once NODEB, free again, accepts.
TEST_F(CoordinatorTest, ACoordinatorWithPrecedenceRefusesTheOthersPrepareAtOnceAndGoesOn) {
  AddLiveNodeB();
  StartNode();
  DConmanMsg join = Join(40, "NODEC", std::nullopt);
  Send(join);
  ASSERT_TRUE(NodeBHears(CMMSG_UPDATE_PREPARE, 1)) << "the node coordinates";
  DNodeFacts noded = testsupport::TestNode("NODED", 2, false);
  noded.SetDbInstance(3);
  DConmanMsg otherPrepare = PrepareFrom(kNodeB, 41, COMMAND_ADD_NODE, noded);
  EXPECT_EQ(OtherAsks(otherPrepare), CLSTATUS_NODEDIR_BUSY);
  DConmanMsg otherAbort = ProtocolMessage(CMMSG_UPDATE_ABORT, 42, kNodeB, Only(kNodeA));
  EXPECT_EQ(OtherAsks(otherAbort), CLSTATUS_SUCCESS);
  EXPECT_FALSE(AnswerTo(join, milliseconds(0))) << "both answered while the node coordinates";

  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  const std::optional<Answer> answer = AnswerTo(join, kUpdateTimeoutDeadline);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS);
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_ABORT).empty());
  ASSERT_TRUE(NodeBHears(CMMSG_NODE_ADDED, 1));
  EXPECT_TRUE(BecomesIdle(kUpdateTimeoutDeadline));
  EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEB", "NODEC"}));
  EXPECT_EQ(Instance(), 3u);
}

// Then the node (0.2) gives way to NODEB (0.1): NODEB's prepare ends the node's own prepare at
// once, the node aborts, accepts NODEB's prepare and applies its notice, and then takes its own
// join up again, which its requester has been waiting for all along.
class GivingWayTest : public UpdateTest {
 public:
  void SetUp() override {
    m_localMember = 2;
    UpdateTest::SetUp();
  }
};

TEST_F(GivingWayTest, ACoordinatorWithoutPrecedenceAbortsServesTheOthersUpdateAndThenItsOwn) {
  AddLiveNodeB();
  // NODEB's receive thread answers aborts while it coordinates.
  ScriptNodeB([](DConmanMsg& heard) {
    if (heard.MessageTag() != CMMSG_UPDATE_ABORT) return std::vector<std::vector<uint8_t>>{};
    return NodeBAnswers(heard, CLSTATUS_SUCCESS);
  });
  StartNode();
  DConmanMsg join = Join(40, "NODEC", std::nullopt);
  Send(join);
  ASSERT_TRUE(NodeBHears(CMMSG_UPDATE_PREPARE, 1)) << "the node coordinates";
  DNodeFacts noded = testsupport::TestNode("NODED", 3, false);
  noded.SetDbInstance(3);
  DConmanMsg otherPrepare = PrepareFrom(kNodeB, 41, COMMAND_ADD_NODE, noded);
  OtherSends(otherPrepare);

  EXPECT_EQ(OtherHearsAnswer(otherPrepare), CLSTATUS_SUCCESS);
  EXPECT_GE(HeardByNodeB(CMMSG_UPDATE_ABORT).size(), 1u) << "the node's own prepare was aborted";
  EXPECT_FALSE(AnswerTo(join, milliseconds(0))) << "its requester still waits";
  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  DConmanMsg notice = Notice(CMMSG_NODE_ADDED, kNodeB, noded);
  OtherSends(notice);
  const std::optional<Answer> answer = AnswerTo(join, kUpdateTimeoutDeadline);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, CLSTATUS_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::string>{"NODEA", "NODEB", "NODED", "NODEC"}));
  EXPECT_EQ(Instance(), 4u);
  EXPECT_TRUE(EventStrings(CMEV_NODEADDERR).empty()) << "the join was taken up again, not failed";
  EXPECT_TRUE(BecomesIdle(kUpdateTimeoutDeadline));
}

// A leave, an address change or an anchor change of a node speaks for that node: from another
// address than the one its entry records it is refused while the engine hears the node (a forgery
// could otherwise remove or redirect a live member), and believed once the node is down (a moved
// or reinstalled machine).
TEST_F(CoordinatorTest, AChangeOfALiveNodeAskedFromAnotherAddressIsRefused) {
  AddEntry(testsupport::TestNode("NODEE", 4, false));  // at 127.0.0.5, never heard by the engine
  AddLiveNodeB();
  NodeBAnswersPrepares(CLSTATUS_SUCCESS);
  StartNode();
  testmsg::LoopbackPeer elsewhere(Ipv4Bytes{127, 0, 0, 3});
  DConmanMsg requests[] = {ClientRequest(CMMSG_LEAVE, 50, "NODEB", kNodeB),
                           ClientRequest(CMMSG_CHANGE_ADDRESS, 51, "NODEB", kNodeB),
                           ClientRequest(CMMSG_SET_ANCHOR, 52, "NODEB", kNodeB)};
  AddAddress(&requests[1]);
  for (DConmanMsg& request : requests) {
    SCOPED_TRACE(request.MessageTag());
    elsewhere.Send(request, ServiceAddr());
    std::optional<DConmanMsg> reply = elsewhere.Receive();
    ASSERT_TRUE(reply);
    uint32_t status = 0;
    ASSERT_TRUE(reply->GetU32(true, ELEM_STATUS, &status));
    EXPECT_EQ(ClStatus::FromCode(status), CLSTATUS_ACCESS_DENIED);
  }
  EXPECT_TRUE(HeardByNodeB(CMMSG_UPDATE_PREPARE).empty());
  EXPECT_EQ(FactsText(*Entry("NODEB")), FactsText(NodeB()));
  EXPECT_EQ(EventStrings(CMEV_UNTRUSTED).size(), 1u) << "reported once for the series";

  DConmanMsg whileDown = ClientRequest(CMMSG_LEAVE, 53, "NODEE", DClid::FromValue(4));
  elsewhere.Send(whileDown, ServiceAddr());
  std::optional<DConmanMsg> reply = elsewhere.Receive();
  ASSERT_TRUE(reply);
  uint32_t status = 0;
  ASSERT_TRUE(reply->GetU32(true, ELEM_STATUS, &status));
  EXPECT_EQ(ClStatus::FromCode(status), CLSTATUS_SUCCESS) << "a node that is down may be moved";
  EXPECT_FALSE(Entry("NODEE"));
}

}  // namespace
}  // namespace updatetest
