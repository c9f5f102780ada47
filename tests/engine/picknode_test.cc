// The PickNode thread of one anchor on loopback: its runs against a test engine (the live anchors
// it reports, the J requests it takes) and the other anchors played by a scripted responder on a
// test group; the answers to pick messages read by a requester peer.
#include "engine/picknode.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "messaging/send.h"
#include "node/globals.h"
#include "platform/registry.h"
#include "service/eventlog.h"
#include "service/status.h"
#include "tests/messaging/loopback_peer.h"
#include "tests/messaging/scripted_responder.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"

namespace {

constexpr char kCloud[] = "Sales";
constexpr DCloudId kCloudId{0x01D2'4A6B'0000'1234};
const DClid kA = DClid::FromValue(0);
const DClid kB = DClid::FromValue(1);
const DClid kC = DClid::FromValue(2);
constexpr std::chrono::milliseconds kAnswerDeadline{5000};

// The engine's view of the anchors: which there are, which are up, whether there is quorum.
class TestAnchors final : public DEngineOps {
 public:
  ClStatus QuorumState() override {
    std::lock_guard lock(m_lock);
    return quorum;
  }
  ClStatus ListAnchorNodes(DClid, uint32_t, DClidList* out) override {
    std::lock_guard lock(m_lock);
    out->Clear();
    for (DClid clid : anchors) out->Append(clid);
    return CLSTATUS_SUCCESS;
  }
  ClStatus NodeState(DClid node) override {
    std::lock_guard lock(m_lock);
    return down.count(node.Value()) ? CLSTATUS_NODESTATE_DOWN : CLSTATUS_SUCCESS;
  }

  std::mutex m_lock;
  // Guarded by m_lock:
  std::vector<DClid> anchors;
  std::set<uint32_t> down;
  ClStatus quorum;
};

struct Picked {
  uint32_t pickId;
  DClid clid;
  ClStatus status;
  friend bool operator==(const Picked&, const Picked&) = default;
};

class TestReports final : public DPickReports {
 public:
  ClStatus JPickedNode(uint32_t pickId, DClid picked, ClStatus status) override {
    std::lock_guard lock(m_lock);
    m_picked.push_back({pickId, picked, status});
    return CLSTATUS_SUCCESS;
  }
  ClStatus JPickStarting(uint32_t pickId, DClid asker) override {
    std::lock_guard lock(m_lock);
    m_starting.push_back({pickId, asker, CLSTATUS_SUCCESS});
    return CLSTATUS_SUCCESS;
  }
  std::vector<Picked> PickedNodes() {
    std::lock_guard lock(m_lock);
    return m_picked;
  }
  std::vector<Picked> Startings() {
    std::lock_guard lock(m_lock);
    return m_starting;
  }

 private:
  std::mutex m_lock;
  std::vector<Picked> m_picked;
  std::vector<Picked> m_starting;
};

// What one answer of the node says.
struct Answer {
  uint32_t sequence = 0;
  ClStatus status = ClStatus::FromCode(0xFFFFFFFF);
  std::optional<DClid> named;
};

std::ostream& operator<<(std::ostream& out, const Picked& p) {
  return out << "{pick " << p.pickId << " " << p.clid.ToText() << " " << StatusName(p.status) << "}";
}

DClidList ListOf(std::initializer_list<DClid> clids) {
  DClidList list;
  for (DClid clid : clids) list.Append(clid);
  return list;
}

// A pick message as another anchor's client sends it.
DConmanMsg PickMessage(uint16_t tag, DClid sender, uint32_t sequence, const DClidList& targets,
                       std::optional<uint16_t> pickId = 0) {
  DConmanMsg message = DConmanMsg::Transmit(kPickCapacity, tag, sender, 0);
  message.AppendString(ELEM_CLOUD_NAME, kCloud);
  if (pickId) message.AppendU16(ELEM_PICK_ID, *pickId);
  message.AppendU32(ELEM_SEQUENCE, sequence);
  message.AppendClids(ELEM_TARGETS, targets);
  std::vector<uint8_t> bytes = testmsg::Datagram(message);
  return testmsg::Readable(bytes);
}

class PickNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    g_eventLog.SetOutput(EventLog::kOutputStore);
    m_others = std::make_unique<testmsg::ScriptedResponder>(
        [this](DConmanMsg& heard) { return AnswerAsOthers(heard); });
    const DNetAddr group = m_others->Group();
    testsupport::StoreConmanParam("MulticastAddress", platform::kRegBinary, group.Form().data(),
                                  static_cast<uint32_t>(group.Form().size()));
    testsupport::PublishTestIdentity(DNodeFacts(), kCloud, kCloudId);
    SetServiceSocket(m_service.Fd());
  }

  void TearDown() override {
    g_pickThread.fill(nullptr);
    m_thread.reset();
    m_others.reset();
    SetServiceSocket(-1);
    ResetNodeIdentity();
  }

  // This node is the anchor `self` among `anchors`, and its PickNode thread of `pickId` exists.
  void Become(DClid self, std::initializer_list<DClid> anchors, uint16_t pickId = 0) {
    DNodeFacts facts = testsupport::TestNode("SELF", static_cast<int>(self.Value()), true);
    // Its multicasts leave by the loopback interface.
    facts.SetNetAddr(testmsg::LoopbackAddr(7317));
    testsupport::PublishLocalFacts(facts);
    {
      std::lock_guard lock(m_engine.m_lock);
      m_engine.anchors = anchors;
    }
    m_thread = std::make_unique<DPickNodeThd>(pickId, &m_engine, &m_reports, &m_queue);
    g_pickThread[pickId] = m_thread.get();
  }

  // Every other anchor a request names answers it with `m_othersAnswer`.
  std::vector<std::vector<uint8_t>> AnswerAsOthers(DConmanMsg& heard) {
    uint32_t sequence = 0;
    DClidList targets;
    EXPECT_TRUE(heard.GetU32(true, ELEM_SEQUENCE, &sequence));
    EXPECT_TRUE(heard.GetClids(true, ELEM_TARGETS, &targets));
    std::lock_guard lock(m_othersLock);
    std::vector<std::vector<uint8_t>> answers;
    if (!m_othersAnswer) return answers;
    for (DClid target : targets) {
      DConmanMsg reply = DConmanMsg::Transmit(kPickCapacity, ReplyTag(heard.MessageTag()), target, sequence);
      reply.AppendString(ELEM_CLOUD_NAME, kCloud);
      reply.AppendU32(ELEM_STATUS, m_othersAnswer(heard.MessageTag()).Code());
      answers.push_back(testmsg::Datagram(reply));
    }
    return answers;
  }

  void OthersAnswer(std::function<ClStatus(uint16_t tag)> answer) {
    std::lock_guard lock(m_othersLock);
    m_othersAnswer = std::move(answer);
  }

  // The tags the other anchors heard, in order.
  std::vector<uint16_t> HeardTags() {
    std::vector<uint16_t> tags;
    for (const auto& bytes : m_others->Requests()) tags.push_back(testmsg::Readable(bytes).MessageTag());
    return tags;
  }

  // Hands `message` to the node through the receive thread's router, from the requester.
  void Deliver(DConmanMsg& message) { PickMessageRouter().PickMessage(message, m_requester.Address()); }

  // The node's next answer to the requester.
  std::optional<Answer> NextAnswer() {
    std::optional<DConmanMsg> reply = m_requester.Receive(kAnswerDeadline);
    if (!reply) return std::nullopt;
    Answer answer;
    uint32_t status = 0;
    EXPECT_TRUE(reply->GetU32(true, ELEM_SEQUENCE, &answer.sequence));
    EXPECT_TRUE(reply->GetU32(true, ELEM_STATUS, &status));
    answer.status = ClStatus::FromCode(status);
    DClid named;
    if (reply->GetClid(true, ELEM_TARGET_CLID, &named)) answer.named = named;
    return answer;
  }

  std::optional<Answer> Ask(uint16_t tag, DClid sender, uint32_t sequence) {
    DConmanMsg message = PickMessage(tag, sender, sequence, ListOf({g_localFacts.Clid()}));
    Deliver(message);
    return NextAnswer();
  }

  bool WaitPicked(size_t count) {
    return testsupport::WaitFor([&] { return m_reports.PickedNodes().size() >= count; },
                                std::chrono::seconds(30));
  }

  size_t RunQueuedItems() {
    size_t ran = 0;
    while (std::unique_ptr<DWorkItem> item = m_queue.Dequeue()) {
      item->Run();
      ++ran;
    }
    return ran;
  }

  TestAnchors m_engine;
  TestReports m_reports;
  DWorkQueue m_queue;
  testmsg::LoopbackPeer m_service;
  testmsg::LoopbackPeer m_requester;
  std::unique_ptr<testmsg::ScriptedResponder> m_others;
  std::unique_ptr<DPickNodeThd> m_thread;

 private:
  std::mutex m_othersLock;
  std::function<ClStatus(uint16_t)> m_othersAnswer;  // guarded by m_othersLock
};

TEST_F(PickNodeTest, TheOnlyLiveAnchorPicksItselfWithoutAskingAnyone) {
  Become(kB, {kA, kB}, 1);
  {
    std::lock_guard lock(m_engine.m_lock);
    m_engine.down.insert(kA.Value());
  }
  m_thread->Notify();
  ASSERT_TRUE(WaitPicked(1));
  EXPECT_EQ(m_reports.PickedNodes(), (std::vector<Picked>{{1, kB, CLSTATUS_SUCCESS}}));
  EXPECT_TRUE(HeardTags().empty());
}

TEST_F(PickNodeTest, ARunEndsAtOnceWithoutAnAnchorRoleOrAQuorum) {
  struct Case {
    const char* what;
    bool anchor;
    ClStatus quorum;
    bool allDown;
    ClStatus status;
  };
  const Case cases[] = {
      {"not an anchor", false, CLSTATUS_SUCCESS, false, CLSTATUS_AM_NOT_ANCHOR},
      {"no quorum", true, CLSTATUS_LACK_OF_QUORUM, false, CLSTATUS_LACK_OF_QUORUM},
      {"no anchor up", true, CLSTATUS_SUCCESS, true, CLSTATUS_LACK_OF_QUORUM},
  };
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Become(kA, {kA, kB});
    UpdateNodeIdentity([&c](DNodeIdentity* self) { self->facts.SetAnchor(c.anchor); });
    {
      std::lock_guard lock(m_engine.m_lock);
      m_engine.quorum = c.quorum;
      m_engine.down = c.allDown ? std::set<uint32_t>{kA.Value(), kB.Value()} : std::set<uint32_t>{};
    }
    m_thread->Notify();
    ASSERT_TRUE(WaitPicked(++runs));
    EXPECT_EQ(m_reports.PickedNodes().back(), (Picked{0, DClid::Null(), c.status}));
  }
}

TEST_F(PickNodeTest, TheHighestAnchorProposesAndCommitsOnceAllAccept) {
  Become(kC, {kA, kB, kC}, 1);
  OthersAnswer([](uint16_t) { return CLSTATUS_SUCCESS; });
  m_thread->Notify();
  ASSERT_TRUE(WaitPicked(1));
  EXPECT_EQ(m_reports.PickedNodes(), (std::vector<Picked>{{1, kC, CLSTATUS_SUCCESS}}));
  ASSERT_EQ(HeardTags(), (std::vector<uint16_t>{CMMSG_PICK_PROPOSE, CMMSG_PICK_COMMIT}));
  DConmanMsg proposal = testmsg::Readable(m_others->Requests()[0]);
  uint16_t pickId = 9;
  DClidList targets;
  EXPECT_TRUE(proposal.GetU16(true, ELEM_PICK_ID, &pickId));
  EXPECT_EQ(pickId, 1);
  EXPECT_TRUE(proposal.GetClids(true, ELEM_TARGETS, &targets));
  EXPECT_EQ(targets, ListOf({kA, kB})) << "the proposer counts itself as having accepted";
}

// 0.1 asks its candidate 0.2 to start, then answers the other anchors as its table says while it
// waits for 0.2's commit.
TEST_F(PickNodeTest, AnotherAnchorAsksTheCandidateAndFollowsItsCommit) {
  Become(kB, {kA, kB, kC});
  OthersAnswer([](uint16_t) { return CLSTATUS_SUCCESS; });
  m_thread->Notify();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !HeardTags().empty(); }));
  EXPECT_EQ(HeardTags(), (std::vector<uint16_t>{CMMSG_PICK_START}));
  DClid named;
  EXPECT_TRUE(testmsg::Readable(m_others->Requests()[0]).GetClid(true, ELEM_TARGET_CLID, &named));
  EXPECT_EQ(named, kC);

  struct Step {
    uint16_t tag;
    DClid sender;
    ClStatus status;
    std::optional<DClid> named;
  };
  const Step steps[] = {
      {CMMSG_PICK_PROPOSE, kA, CLSTATUS_OTHER_PICKEE, kC},
      {CMMSG_PICK_COMMIT, kA, CLSTATUS_OTHER_PICKEE, kC},
      {CMMSG_PICK_WITHDRAW, kA, CLSTATUS_OTHER_PICKEE, kC},
      {CMMSG_PICK_START, kA, CLSTATUS_SUCCESS, std::nullopt},
      {CMMSG_PICK_PROPOSE, kC, CLSTATUS_SUCCESS, std::nullopt},
  };
  uint32_t sequence = 40;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << std::hex << step.tag << " from " << step.sender.ToText());
    const std::optional<Answer> answer = Ask(step.tag, step.sender, ++sequence);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sequence, sequence);
    EXPECT_EQ(answer->status, step.status);
    EXPECT_EQ(answer->named, step.named);
  }
  EXPECT_EQ(m_thread->State(), PICK_PICKING);
  EXPECT_TRUE(m_reports.PickedNodes().empty());
  const std::optional<Answer> commit = Ask(CMMSG_PICK_COMMIT, kC, sequence);
  ASSERT_TRUE(commit);
  EXPECT_EQ(commit->status, CLSTATUS_SUCCESS);
  ASSERT_TRUE(WaitPicked(1));
  EXPECT_EQ(m_reports.PickedNodes(), (std::vector<Picked>{{0, kC, CLSTATUS_SUCCESS}}));
}

// 0.2 proposes; 0.0 answers that it is busy with another pick, so 0.2 withdraws and waits before
// it proposes again. Meanwhile a lower proposer is refused with 0.2 named, and a stop ends the
// run at once; the engine's later requests are ignored.
TEST_F(PickNodeTest, TheCandidateRefusesALowerProposerAndAStopEndsItsRun) {
  Become(kC, {kA, kB, kC});
  OthersAnswer([](uint16_t tag) { return tag == CMMSG_PICK_PROPOSE ? CLSTATUS_PICK_PILEUP : CLSTATUS_SUCCESS; });
  m_thread->Notify();
  ASSERT_TRUE(testsupport::WaitFor([&] { return HeardTags().size() >= 2; }));
  EXPECT_EQ(HeardTags(), (std::vector<uint16_t>{CMMSG_PICK_PROPOSE, CMMSG_PICK_WITHDRAW}));
  const std::optional<Answer> lower = Ask(CMMSG_PICK_PROPOSE, kB, 7);
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->status, CLSTATUS_SELF_PICKEE);
  EXPECT_EQ(lower->named, kC);

  m_thread->Stop();
  ASSERT_TRUE(WaitPicked(1));
  EXPECT_EQ(m_reports.PickedNodes(), (std::vector<Picked>{{0, DClid::Null(), CLSTATUS_TIMEOUT}}));
  m_thread->Notify();
  m_thread->Kill();
  EXPECT_EQ(m_reports.PickedNodes().size(), 1u) << "no run after the stop";
}

// 0.2 proposes, but nobody answers: a stop while it waits for the answers ends the run within the
// longest wait of a run, not after the request's last transmission.
TEST_F(PickNodeTest, AStopCutsShortAProposalNobodyAnswers) {
  Become(kC, {kA, kB, kC}, 1);
  m_thread->Notify();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !HeardTags().empty(); }));
  m_thread->Stop();
  ASSERT_TRUE(testsupport::WaitFor([&] { return !m_reports.PickedNodes().empty(); },
                                   std::chrono::milliseconds(DPickNodeThd::kWakeWaitMs)));
  EXPECT_EQ(m_reports.PickedNodes(), (std::vector<Picked>{{1, DClid::Null(), CLSTATUS_TIMEOUT}}));
  // The withdrawal left before the report, but nobody answers it: the others' thread may take it
  // off its socket only after the report.
  EXPECT_TRUE(testsupport::WaitFor([&] { return HeardTags().back() == CMMSG_PICK_WITHDRAW; }))
      << "the others still hear the proposal withdrawn";
}

// Without a run of its own the node answers no proposal and asks its engine, through one queued
// JPickStarting, to start one; a start request is answered, 162 while a JPickStarting waits.
TEST_F(PickNodeTest, AnAnchorWithoutARunQueuesOneJPickStarting) {
  Become(kB, {kA, kB, kC});
  DConmanMsg first = PickMessage(CMMSG_PICK_PROPOSE, kC, 1, ListOf({kA, kB}));
  DConmanMsg second = PickMessage(CMMSG_PICK_PROPOSE, kC, 2, ListOf({kA, kB}));
  Deliver(first);
  Deliver(second);
  const std::optional<Answer> pending = Ask(CMMSG_PICK_START, kA, 3);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->sequence, 3u) << "the proposals got no answer";
  EXPECT_EQ(pending->status, DPickNodeThd::kStartPending);
  EXPECT_EQ(RunQueuedItems(), 1u);
  EXPECT_EQ(m_reports.Startings(), (std::vector<Picked>{{0, kC, CLSTATUS_SUCCESS}}));

  const std::optional<Answer> started = Ask(CMMSG_PICK_START, kA, 4);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, CLSTATUS_SUCCESS);
  EXPECT_EQ(RunQueuedItems(), 1u);
  EXPECT_EQ(m_reports.Startings(),
            (std::vector<Picked>{{0, kC, CLSTATUS_SUCCESS}, {0, kA, CLSTATUS_SUCCESS}}));
}

TEST_F(PickNodeTest, MessagesNotMeantForThisAnchorAreDropped) {
  Become(kB, {kA, kB, kC});
  DConmanMsg noSender = PickMessage(CMMSG_PICK_START, DClid::Null(), 1, ListOf({kB}));
  DConmanMsg fromSelf = PickMessage(CMMSG_PICK_START, kB, 2, ListOf({kB}));
  DConmanMsg notTargeted = PickMessage(CMMSG_PICK_START, kA, 3, ListOf({kC}));
  DConmanMsg otherPick = PickMessage(CMMSG_PICK_START, kA, 4, ListOf({kB}), 2);
  DConmanMsg noPick = PickMessage(CMMSG_PICK_START, kA, 5, ListOf({kB}), std::nullopt);
  for (DConmanMsg* message : {&noSender, &fromSelf, &notTargeted, &otherPick, &noPick}) {
    Deliver(*message);
  }
  const std::optional<Answer> answer = Ask(CMMSG_PICK_START, kA, 6);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->sequence, 6u) << "only the last start request was answered";
  EXPECT_EQ(RunQueuedItems(), 1u);
}

}  // namespace
