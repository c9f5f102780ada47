// One anchor node running the directory update roles for real, on the loopback interface: its
// receive and request threads, a directory store on the test program's machine root, a fresh
// stand-in engine per test whose heartbeats stay on loopback, and around it the peers a test
// scripts: a requester, a second anchor NODEB (0.1) that answers the update protocol as the test
// says and hears the cloud's multicasts, a peer that plays another coordinator, and the peer
// anchors' heartbeats. The node under test is the anchor NODEA of the cloud "Sales", 0.0 unless a
// test sets m_localMember before SetUp.
// Owned by the test's thread; the scripted anchor's script runs on its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/xnodedir.h"
#include "engine/vortanif.h"
#include "messaging/receive.h"
#include "messaging/requests.h"
#include "service/status_type.h"
#include "tests/messaging/loopback_peer.h"
#include "tests/messaging/node_fixture.h"
#include "tests/messaging/scripted_responder.h"
#include "tests/support/vortand.h"
#include "tests/update/anchor_heartbeats.h"
#include "update/update_processor.h"

namespace updatetest {

inline constexpr char kCloud[] = "Sales";
inline constexpr DCloudId kCloudId{0x01D2'4A6B'0000'5678};
inline const DClid kNodeA = DClid::FromValue(0);  // the node under test, unless moved
inline const DClid kNodeB = DClid::FromValue(1);
// A coordinator the tests play from m_other.
inline const DClid kOtherAnchor = DClid::FromValue(3);
// The update protocol's deadlines: one multi-target request sends four times, 2 s apart, and an
// update that times out sends two of them, the prepare and the abort.
inline constexpr std::chrono::seconds kUpdateTimeoutDeadline{30};

// What a reply says, read once.
struct Answer {
  ClStatus status = ClStatus::FromCode(0xFFFFFFFF);
  uint32_t instance = 0;
  std::optional<DNodeFacts> facts;
  std::optional<DCloudId> cloudId;
};

class UpdateTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // ---- The directory ----
  // Writes `facts` into the registry directory and the engine's copy as a committed change.
  void AddEntry(const DNodeFacts& facts);
  // The stored entry named `name`; nothing when it cannot be read.
  std::optional<DNodeFacts> Entry(const std::string& name);
  // The names in the registry directory, in its order.
  std::vector<std::string> Names();
  uint32_t Instance() { return m_store->CurrentInstance(); }
  // The engine's record of `clid`; nothing when it has none.
  std::optional<DNodeFacts> EngineEntry(DClid clid);
  // NODEB as an anchor with one vote, at 127.0.0.1.
  static DNodeFacts NodeB();
  // NODEB in the directory and alive: the engine reports it up before this returns.
  void AddLiveNodeB();

  // ---- The node ----
  void StartNode();
  const DNetAddr& ServiceAddr() const { return m_receive->ServiceAddress(); }
  // The node answers a FIND_ANCHOR within `deadline`: it is idle (a subordinate serves nothing
  // but its update).
  bool AnswersFindAnchor(std::chrono::milliseconds deadline);
  // Asks again every 300 ms until the node answers a FIND_ANCHOR or `deadline` passes.
  bool BecomesIdle(std::chrono::milliseconds deadline);

  // ---- The requester ----
  // A client request for a change of the node `name`, with the leading elements and the cloud
  // name; `sender` goes into ELEM_SENDER when it is not null.
  static DConmanMsg ClientRequest(uint16_t tag, uint32_t sequence, const std::string& name,
                                  DClid sender = DClid::Null());
  // Sends `request` from the requester to the node.
  void Send(DConmanMsg& request);
  // The contents of the node's reply to `request`; nothing when none came within `deadline`.
  std::optional<Answer> AnswerTo(DConmanMsg& request,
                                 std::chrono::milliseconds deadline = kReplyDeadlineDefault);
  std::optional<Answer> Ask(DConmanMsg& request,
                            std::chrono::milliseconds deadline = kReplyDeadlineDefault) {
    Send(request);
    return AnswerTo(request, deadline);
  }

  // ---- The anchor NODEB and other peers ----
  // What NODEB answers to each datagram it hears (by default nothing).
  void ScriptNodeB(testmsg::Script script);
  // NODEB answers `prepareStatus` to every prepare and 0 to every abort.
  void NodeBAnswersPrepares(ClStatus prepareStatus);
  // The datagrams NODEB heard with `tag`, in order.
  std::vector<DConmanMsg> HeardByNodeB(uint16_t tag);
  // Waits until NODEB heard `count` datagrams with `tag`.
  bool NodeBHears(uint16_t tag, size_t count,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // A prepare or abort of the protocol from `sender` to `targets`, as a coordinator builds it.
  static DConmanMsg ProtocolMessage(uint16_t tag, uint32_t sequence, DClid sender,
                                    const DClidList& targets);
  // A change notice of this cloud from `sender`.
  static DConmanMsg Notice(uint16_t tag, DClid sender, const DNodeFacts& facts);
  // A prepare of `command` for `facts` from `sender` to the node under test.
  static DConmanMsg PrepareFrom(DClid sender, uint32_t sequence, uint32_t command,
                                const DNodeFacts& facts);
  // Sends `message` from the peer m_other to the node.
  void OtherSends(DConmanMsg& message);
  // The status of the node's reply to `message` that m_other received; nothing when none came.
  std::optional<ClStatus> OtherHearsAnswer(
      DConmanMsg& message, std::chrono::milliseconds deadline = kReplyDeadlineDefault);
  std::optional<ClStatus> OtherAsks(DConmanMsg& message,
                                    std::chrono::milliseconds deadline = kReplyDeadlineDefault) {
    OtherSends(message);
    return OtherHearsAnswer(message, deadline);
  }

  // The strings of each event `id` reported since the test began.
  std::vector<std::vector<std::string>> EventStrings(uint32_t id) const;

  static constexpr std::chrono::milliseconds kReplyDeadlineDefault{10'000};

  // NODEA's member number, read by SetUp.
  int m_localMember = 0;
  DVortanIf m_vif;
  std::unique_ptr<testsupport::Vortand> m_engine;
  std::unique_ptr<DExtNodeDir> m_store;
  std::unique_ptr<DRequestThd> m_requests;
  std::unique_ptr<DReceiveThd> m_receive;
  std::unique_ptr<testmsg::AnchorHeartbeats> m_heartbeats;
  std::unique_ptr<testmsg::ScriptedResponder> m_nodeB;
  testmsg::LoopbackPeer m_requester;
  testmsg::LoopbackPeer m_other;

 private:
  std::mutex m_scriptLock;
  testmsg::Script m_script;  // guarded by m_scriptLock
  testmsg::LoopbackPeer m_prober;
  size_t m_firstEvent = 0;
  uint32_t m_findSequence = 1'000'000;
};

// A reply from NODEB to `request` with `status`, as its request thread would send it.
std::vector<std::vector<uint8_t>> NodeBAnswers(DConmanMsg& request, ClStatus status);

}  // namespace updatetest
