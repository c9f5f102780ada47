// The engine's count of who is up, on its own clock: an anchor added while the engine runs counts
// as heard at its add and drops out once its heartbeats fail to come for the up window; a node the
// engine learned of before the run, and a member, count only once heard; a peer ahead of the
// copy asks for resyncs until the copy catches up, and so does an anchor with other contents
// under the copy's instance; a starting engine says hello, and its peers
// answer at once.
#include "standins/vortan/engine.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/test_nodes.h"
#include "wire/vortan_packet.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TestNode;

constexpr ConnId kConn = 1;

class RecordingOutput final : public EngineOutput {
 public:
  void CompleteWait(ConnId, uint32_t, const EngineEventRecord& record) override { events.push_back(record); }
  void SendHeartbeat(const Heartbeat& heartbeat) override { sent.push_back(heartbeat); }
  void Report(uint32_t, const std::string&, const std::string&) override {}

  std::vector<Heartbeat> sent;
  std::vector<EngineEventRecord> events;
};

class EngineLivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    uint32_t caller = kCallerConfigManager;
    ASSERT_EQ(m_engine.Register(kConn, std::as_writable_bytes(std::span(&caller, 1))), CLSTATUS_SUCCESS);
  }

  ClStatus Send(uint32_t code, std::span<const std::byte> data) {
    std::vector<std::byte> packet;
    EXPECT_EQ(BuildEnginePacket(code, data, false, {}, &packet), CLSTATUS_SUCCESS);
    return m_engine.Request(kConn, packet, m_now);
  }
  ClStatus SendWord(uint32_t code, uint32_t word) { return Send(code, std::as_bytes(std::span(&word, 1))); }
  ClStatus SendNode(uint32_t code, const DNodeFacts& facts) {
    std::array<std::byte, kEngineNodeRecordSize> record{};
    EncodeEngineNodeRecord(facts, record);
    return Send(code, record);
  }

  // J0 as NODEA (an anchor of one vote), its own entry, then `known` as a directory fetch brings
  // them in, and J1.
  void StartAndRun(const std::vector<DNodeFacts>& known = {}) {
    ASSERT_EQ(SendNode(J_START, m_self), CLSTATUS_SUCCESS);
    ASSERT_EQ(SendNode(J_NODEDIR_ADD, m_self), CLSTATUS_SUCCESS);
    for (const DNodeFacts& node : known) ASSERT_EQ(SendNode(J_NODEDIR_ADD, node), CLSTATUS_SUCCESS);
    ASSERT_EQ(SendWord(J_RUN, 0), CLSTATUS_SUCCESS);
  }

  ClStatus Quorum() { return SendWord(J_QUORUM_STATE, 0); }
  ClStatus NodeState(DClid clid) {
    std::array<uint32_t, kJNodeStateDataSize / 4> data{clid.Value()};
    return Send(J_NODE_STATE, std::as_bytes(std::span(data)));
  }
  void Pass(EngineClock::duration time) {
    m_now += time;
    m_engine.Tick(m_now);
  }
  // `digest` defaults to that of the engine's last heartbeat: a copy like its own.
  void HeardFrom(const DNodeFacts& node, bool hello = false, uint32_t instance = 0,
                 std::optional<DDirDigest> digest = std::nullopt) {
    m_engine.Heard(Heartbeat{m_output.sent.front().cloud, node.Clid(), instance, hello,
                             digest.value_or(m_output.sent.back().digest)},
                   m_now);
  }

  // The resync requests posted since the last call: the instances they name.
  std::vector<uint32_t> Resyncs() {
    EngineEventRecord buffer{};
    for (;;) {
      const size_t before = m_output.events.size();
      if (m_engine.Wait(kConn, ++m_waitId, std::as_writable_bytes(std::span(&buffer, 1))) != CLSTATUS_SUCCESS) {
        ADD_FAILURE() << "the wait was refused";
        break;
      }
      if (m_output.events.size() == before) break;
    }
    m_engine.CancelWait(kConn, m_waitId);
    std::vector<uint32_t> instances;
    for (const EngineEventRecord& record : m_output.events) {
      if (record.subtype == ENGINE_EVENT_RESYNC_NODEDIR) instances.push_back(record.argument);
    }
    m_output.events.clear();
    return instances;
  }
  // `node` sends its heartbeat with `instance` (and `digest`) every 500 ms for `time`.
  void Beats(const DNodeFacts& node, uint32_t instance, EngineClock::duration time,
             std::optional<DDirDigest> digest = std::nullopt) {
    for (EngineClock::duration passed{}; passed < time; passed += 500ms) {
      Pass(500ms);
      HeardFrom(node, false, instance, digest);
    }
  }

  uint32_t m_waitId = 0;

  RecordingOutput m_output;
  VortanEngine m_engine{m_output};
  EngineClock::time_point m_now = EngineClock::now();
  const DNodeFacts m_self = TestNode("NODEA", 0, true);
  const DNodeFacts m_second = TestNode("NODEB", 1, true);
};

TEST_F(EngineLivenessTest, AnAnchorAddedWhileRunningKeepsQuorumUntilItsHeartbeatsFail) {
  StartAndRun();
  ASSERT_EQ(SendNode(J_NODEDIR_ADD, m_second), CLSTATUS_SUCCESS);
  EXPECT_EQ(Quorum(), CLSTATUS_SUCCESS) << "2 of 2 votes at the add itself";
  Pass(kUpWindow - 1ms);
  EXPECT_EQ(Quorum(), CLSTATUS_SUCCESS);
  Pass(1ms);
  EXPECT_EQ(Quorum(), CLSTATUS_LACK_OF_QUORUM) << "never heard: down after the up window";
  HeardFrom(m_second);
  EXPECT_EQ(Quorum(), CLSTATUS_SUCCESS) << "heard again";
}

TEST_F(EngineLivenessTest, AnAnchorThatSendsHeartbeatsStaysUp) {
  StartAndRun();
  ASSERT_EQ(SendNode(J_NODEDIR_ADD, m_second), CLSTATUS_SUCCESS);
  for (int beat = 0; beat < 8; ++beat) {
    Pass(500ms);
    HeardFrom(m_second);
    ASSERT_EQ(Quorum(), CLSTATUS_SUCCESS) << beat;
  }
}

TEST_F(EngineLivenessTest, AnAnchorKnownBeforeTheRunCountsOnlyOnceHeard) {
  StartAndRun({m_second});
  EXPECT_EQ(Quorum(), CLSTATUS_LACK_OF_QUORUM) << "1 of 2 votes: the fetch says nothing of its state";
  HeardFrom(m_second);
  EXPECT_EQ(Quorum(), CLSTATUS_SUCCESS);
}

TEST_F(EngineLivenessTest, AMemberAddedWhileRunningIsUpOnlyOnceHeard) {
  StartAndRun();
  const DNodeFacts member = TestNode("NODEC", 2, false);
  ASSERT_EQ(SendNode(J_NODEDIR_ADD, member), CLSTATUS_SUCCESS);
  EXPECT_EQ(NodeState(member.Clid()), CLSTATUS_NODESTATE_DOWN);
  HeardFrom(member);
  EXPECT_EQ(NodeState(member.Clid()), CLSTATUS_SUCCESS);
}

// A peer ahead of the copy asks for a resync once it has been ahead for 1 s, then again after
// 5 s, 10 s, ... while the copy stays behind; a peer or an instance that is news asks at once.
TEST_F(EngineLivenessTest, APeerAheadAsksForAResyncAgainUntilTheCopyCatchesUp) {
  using Instances = std::vector<uint32_t>;
  StartAndRun();
  ASSERT_EQ(SendWord(J_NODEDIR_SET_INSTANCE, 4), CLSTATUS_SUCCESS);
  Resyncs();
  HeardFrom(m_second, false, 5);
  Beats(m_second, 5, 500ms);
  EXPECT_EQ(Resyncs(), Instances{}) << "ahead for 0.5 s: the update may be on its way";
  Beats(m_second, 5, 500ms);
  EXPECT_EQ(Resyncs(), Instances{5});
  Beats(m_second, 5, 4500ms);
  EXPECT_EQ(Resyncs(), Instances{});
  Beats(m_second, 5, 500ms);
  EXPECT_EQ(Resyncs(), Instances{5}) << "5 s on";
  Beats(m_second, 5, 9500ms);
  EXPECT_EQ(Resyncs(), Instances{});
  Beats(m_second, 5, 500ms);
  EXPECT_EQ(Resyncs(), Instances{5}) << "10 s on";

  HeardFrom(TestNode("NODEC", 2, false), false, 5);
  EXPECT_EQ(Resyncs(), Instances{5}) << "another peer ahead";
  HeardFrom(m_second, false, 6);
  EXPECT_EQ(Resyncs(), Instances{6}) << "an instance further ahead";
  Pass(3s);
  HeardFrom(m_second, false, 6);
  EXPECT_EQ(Resyncs(), Instances{6}) << "a peer back from down";

  ASSERT_EQ(SendWord(J_NODEDIR_SET_INSTANCE, 6), CLSTATUS_SUCCESS);
  Beats(m_second, 6, 70s);
  EXPECT_EQ(Resyncs(), Instances{}) << "caught up";

  HeardFrom(m_second, false, 7);
  Beats(m_second, 7, 500ms);
  ASSERT_EQ(SendWord(J_NODEDIR_SET_INSTANCE, 7), CLSTATUS_SUCCESS);
  Beats(m_second, 7, 5s);
  EXPECT_EQ(Resyncs(), Instances{}) << "an update that arrived within the moment";
}

// An anchor heard under the copy's instance with other contents asks for a resync of that
// instance once the difference has lasted 3 s, then after 5 s, 10 s, ... while it lasts. A
// member's copy, or a difference under another instance, asks nothing.
TEST_F(EngineLivenessTest, AnAnchorWithOtherContentsUnderTheInstanceAsksForAResync) {
  using Instances = std::vector<uint32_t>;
  const DNodeFacts member = TestNode("NODEC", 2, false);
  StartAndRun({m_second, member});
  ASSERT_EQ(SendWord(J_NODEDIR_SET_INSTANCE, 5), CLSTATUS_SUCCESS);
  Resyncs();
  const DDirDigest other = 0x0123456789ABCDEFull;
  Beats(member, 5, 10s, other);
  EXPECT_EQ(Resyncs(), Instances{}) << "a member";
  Beats(m_second, 4, 10s, other);
  EXPECT_EQ(Resyncs(), Instances{}) << "behind, under another instance";
  Beats(m_second, 5, 10s);
  EXPECT_EQ(Resyncs(), Instances{}) << "the same contents";

  Beats(m_second, 5, 3s, other);
  EXPECT_EQ(Resyncs(), Instances{}) << "not settled yet: first heard 2.5 s ago";
  Beats(m_second, 5, 500ms, other);
  EXPECT_EQ(Resyncs(), Instances{5}) << "3 s on";
  Beats(m_second, 5, 4500ms, other);
  EXPECT_EQ(Resyncs(), Instances{});
  Beats(m_second, 5, 500ms, other);
  EXPECT_EQ(Resyncs(), Instances{5}) << "5 s later";
  Beats(m_second, 5, 9500ms, other);
  EXPECT_EQ(Resyncs(), Instances{});
  Beats(m_second, 5, 500ms, other);
  EXPECT_EQ(Resyncs(), Instances{5}) << "10 s later";

  DNodeFacts moved = member;
  moved.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, 78}, 7317));
  ASSERT_EQ(SendNode(J_NODEDIR_CHANGE, moved), CLSTATUS_SUCCESS);
  Beats(m_second, 5, 70s);
  EXPECT_EQ(Resyncs(), Instances{}) << "mended";
}

TEST_F(EngineLivenessTest, AStartingEngineSaysHelloAndIsAnsweredAtOnce) {
  ASSERT_EQ(SendNode(J_START, m_self), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_output.sent.size(), 1u);
  EXPECT_TRUE(m_output.sent[0].hello);
  EXPECT_EQ(m_output.sent[0].clid, m_self.Clid());

  HeardFrom(m_second);
  EXPECT_EQ(m_output.sent.size(), 1u) << "a plain heartbeat waits for the next period";
  HeardFrom(m_second, true);
  ASSERT_EQ(m_output.sent.size(), 2u);
  EXPECT_FALSE(m_output.sent[1].hello) << "an answer asks for none";
}

}  // namespace
