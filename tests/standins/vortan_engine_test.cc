// The engine's count of who is up, on its own clock: an anchor added while the engine runs counts
// as heard at its add and drops out once its heartbeats fail to come for the up window; a node the
// engine learned of before the run, and a member, count only once heard; a starting engine says
// hello, and its peers answer at once.
#include "standins/vortan/engine.h"

#include <gtest/gtest.h>

#include <array>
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
  void CompleteWait(ConnId, uint32_t, const EngineEventRecord&) override {}
  void SendHeartbeat(const Heartbeat& heartbeat) override { sent.push_back(heartbeat); }
  void Report(uint32_t, const std::string&, const std::string&) override {}

  std::vector<Heartbeat> sent;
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
  void HeardFrom(const DNodeFacts& node, bool hello = false) {
    m_engine.Heard(Heartbeat{m_output.sent.front().cloud, node.Clid(), 0, hello}, m_now);
  }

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
