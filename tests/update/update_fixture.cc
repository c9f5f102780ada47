#include "tests/update/update_fixture.h"

#include <unistd.h>

#include <filesystem>

#include "common/regkey.h"
#include "node/globals.h"
#include "platform/registry.h"
#include "service/eventlog.h"
#include "service/params.h"
#include "service/status.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "wire/reply.h"
#include "wire/vortan_wire.h"

namespace updatetest {
namespace {

// The engine's heartbeats go to a test group on loopback, on a port of this test program, so that
// engines of test programs running at the same time do not hear one another.
constexpr char kHeartbeatGroup[] = "239.255.73.62";
constexpr Ipv4Bytes kHeartbeatGroupIp = {239, 255, 73, 62};
// Maps the process id into 20000 to 39999, which fits in 16 bits: pid 45123 gives 20000 + 5123 =
// 25123. The value is constant within a process, so the engine's settings and the test's
// heartbeats agree on it.
uint16_t HeartbeatPort() { return static_cast<uint16_t>(20000 + getpid() % 20000); }

const DClid kProberClid = DClid::FromValue(9);

// ClearRegistry empties whatever registry this process opened: it must be the test machine
// root's, not the system's, which a static initialiser reading the registry before the root was
// set would have opened.
void RequireTestRegistry() {
  // Asked for before the scan, so that a registry opened on first use already has its descriptor
  // in the list.
  ASSERT_NE(platform::Registry::Local(), nullptr);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    // Descriptors whose link cannot be read are skipped; only a target ending in /registry.db is
    // checked.
    if (!error && target.ends_with("/registry.db")) {
      ASSERT_TRUE(target.starts_with(testsupport::TestMachineRoot())) << target;
    }
  }
}

void WriteEngineSettings() {
  CLRegKey vortan("VortanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(vortan.WriteString("HeartbeatInterface", "127.0.0.1"));
  ASSERT_TRUE(vortan.WriteString("HeartbeatGroup", kHeartbeatGroup));
  ASSERT_TRUE(vortan.WriteDword("HeartbeatPort", HeartbeatPort()));
  CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  const std::array<uint8_t, kCloudIdBytes> cloud = kCloudId.ToBytes();
  ASSERT_TRUE(parameters.WriteBinary("CloudId", cloud.data(), cloud.size()));
}

// The cloud's group is NODEB's group, so that NODEB hears every multicast of the node.
void WriteCloudGroup(const DNetAddr& group) {
  CLRegKey params(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  ASSERT_TRUE(params.WriteBinary("MulticastAddress", group.Form().data(), group.Form().size()));
}

// The reply to `request` among the datagrams arriving at `peer` within `deadline`.
std::optional<DConmanMsg> ReplyTo(testmsg::LoopbackPeer& peer, uint16_t replyTag,
                                  uint32_t sequence, std::chrono::milliseconds deadline) {
  // The deadline covers the whole wait, not each datagram. With 300 ms allowed and an unrelated
  // datagram after 120 ms, the next Receive gets about 180 ms. Datagrams that do not match are
  // dropped, so a reply passed over here cannot be fetched by a later call.
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<DConmanMsg> reply = peer.Receive(left);
    if (!reply) return std::nullopt;
    if (reply->MessageTag() == replyTag && testmsg::SequenceOf(*reply) == sequence) return reply;
  }
}

ClStatus StatusOf(DConmanMsg& reply) {
  // A reply without a status fails the test but does not stop it; the caller then sees 0xFFFFFFFF
  // rather than a value that could pass for success.
  uint32_t status = 0xFFFFFFFF;
  EXPECT_TRUE(reply.GetU32(true, ELEM_STATUS, &status));
  return ClStatus::FromCode(status);
}

}  // namespace

void UpdateTest::SetUp() {
  RequireTestRegistry();
  if (HasFatalFailure()) return;
  testsupport::ClearRegistry();
  WriteEngineSettings();
  m_nodeB = std::make_unique<testmsg::ScriptedResponder>([this](DConmanMsg& heard) {
    std::lock_guard lock(m_scriptLock);
    return m_script ? m_script(heard) : std::vector<std::vector<uint8_t>>{};
  });
  WriteCloudGroup(m_nodeB->Group());
  g_eventLog.SetOutput(EventLog::kOutputStore);
  m_firstEvent = testsupport::ReadEvents(testsupport::TestMachineRoot()).size();
  m_engine = std::make_unique<testsupport::Vortand>(testsupport::TestMachineRoot());
  ASSERT_TRUE(m_engine->Serving()) << m_engine->Process().Stderr();

  DNodeIdentity self;
  self.facts = testsupport::TestNode("NODEA", m_localMember, true);
  ASSERT_TRUE(self.cloudName.Set(kCloud));
  self.cloudId = kCloudId;
  PublishNodeIdentity(self);
  ASSERT_EQ(m_vif.LoadEngine(), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_vif.J0(self.facts), CLSTATUS_SUCCESS);
  ASSERT_EQ(m_vif.J1(0), CLSTATUS_SUCCESS);
  m_store = std::make_unique<DExtNodeDir>(m_vif);
  AddEntry(self.facts);
  m_heartbeats = std::make_unique<testmsg::AnchorHeartbeats>(
      kCloudId, DNetAddr::Inet(6, kHeartbeatGroupIp, HeartbeatPort()));
}

// Also runs when SetUp stopped at a fatal failure, so members may still be null; the guards and
// reset() on an empty pointer allow for that.
void UpdateTest::TearDown() {
  // The request thread answers on the receive thread's socket: it ends before that socket closes.
  if (m_requests) {
    m_requests->Stop();
    m_requests->Kill();
  }
  // The receive thread object holds a raw pointer to m_requests, and m_requests one to m_store, so
  // they are destroyed in that order.
  m_receive.reset();
  m_requests.reset();
  m_heartbeats.reset();
  m_nodeB.reset();
  if (m_store && m_store->DbIsMine()) m_store->Unlock();
  m_store.reset();
  // Shutdown comes after the store, which was built on m_vif, and before the engine process is
  // destroyed. An interface that did not reach PH_RUN is left alone.
  if (m_vif.RunPhase() == PH_RUN) {
    EXPECT_EQ(m_vif.JShutdown(0), CLSTATUS_SUCCESS);
    EXPECT_EQ(m_vif.UnloadEngine(), CLSTATUS_SUCCESS);
  }
  m_engine.reset();
  ResetNodeIdentity();
}

// ---- The directory ----

void UpdateTest::AddEntry(const DNodeFacts& facts) {
  ASSERT_TRUE(m_store->TryLock());
  // AddNode takes a pointer to facts it may change, so it gets a copy; such changes do not reach
  // the caller.
  DNodeFacts added = facts;
  const ClStatus status = m_store->AddNode(&added);
  // Unlocks before the status is asserted, because a failing assertion returns at once and would
  // leave the directory locked.
  m_store->Unlock();
  ASSERT_EQ(status, CLSTATUS_SUCCESS) << testsupport::FactsText(facts);
}

std::optional<DNodeFacts> UpdateTest::Entry(const std::string& name) {
  DNodeFacts facts;
  if (m_store->ReadEntry(name, &facts) != CLSTATUS_SUCCESS) return std::nullopt;
  return facts;
}

std::vector<std::string> UpdateTest::Names() {
  std::vector<std::string> names;
  EXPECT_EQ(m_store->ForEachEntry([&](const DNodeFacts& entry) {
    names.emplace_back(entry.NodeName());
    return true;
  }), CLSTATUS_SUCCESS);
  return names;
}

// Asks the engine through m_vif instead of reading the registry, so a test can compare the two
// copies.
std::optional<DNodeFacts> UpdateTest::EngineEntry(DClid clid) {
  DNodeFacts facts;
  if (m_vif.JNodeDirGet(clid, &facts) != CLSTATUS_SUCCESS) return std::nullopt;
  return facts;
}

// Recorded at the loopback address that the peers playing it (m_nodeB, m_other) send from: a
// node takes protocol messages only from an anchor at its recorded address.
DNodeFacts UpdateTest::NodeB() {
  DNodeFacts facts = testsupport::TestNode("NODEB", 1, true);
  // Replaces only the address; the port from the test facts is kept.
  facts.SetNetAddr(DNetAddr::Inet(6, testmsg::kLoopback, facts.NetAddr().Port()));
  return facts;
}

void UpdateTest::AddLiveNodeB() {
  AddEntry(NodeB());
  m_heartbeats->Beat(kNodeB);
  ASSERT_TRUE(testsupport::WaitFor([&] { return m_vif.JNodeState(kNodeB) == CLSTATUS_SUCCESS; }))
      << m_engine->Admin("status");
}

// ---- The node ----

void UpdateTest::StartNode() {
  // Created first because the receive thread is given a pointer to it.
  m_requests = std::make_unique<DRequestThd>(m_store.get(), AnchorUpdateRoles(*m_store, m_vif));
  m_receive = std::make_unique<DReceiveThd>(m_nodeB->Group(), testmsg::LoopbackAddr(),
                                            m_requests.get(), nullptr);
  ASSERT_FALSE(m_receive->ServiceAddress().IsNull());
  ASSERT_TRUE(m_receive->Start());
  ASSERT_TRUE(m_requests->Start());
}

bool UpdateTest::AnswersFindAnchor(std::chrono::milliseconds deadline) {
  // A fresh number per probe, the first being 1000001, keeps a late answer to an earlier probe
  // from counting for this one. The separate m_prober socket keeps probes from consuming replies
  // meant for m_requester.
  const uint32_t sequence = ++m_findSequence;
  DConmanMsg request = testmsg::TestMessage(CMMSG_FIND_ANCHOR, sequence, kProberClid, kCloud);
  m_prober.Send(request, ServiceAddr());
  return ReplyTo(m_prober, ReplyTag(CMMSG_FIND_ANCHOR), sequence, deadline).has_value();
}

bool UpdateTest::BecomesIdle(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // The deadline is checked only between probes, so the last may overrun it: with 1000 ms and no
  // answers, probes start at about 0, 300, 600 and 900 ms and the call ends near 1200 ms.
  while (std::chrono::steady_clock::now() < end) {
    if (AnswersFindAnchor(std::chrono::milliseconds(300))) return true;
  }
  return false;
}

// ---- The requester ----

DConmanMsg UpdateTest::ClientRequest(uint16_t tag, uint32_t sequence, const std::string& name,
                                     DClid sender) {
  DConmanMsg request = testmsg::TestMessage(tag, sequence, sender, kCloud);
  EXPECT_TRUE(request.AppendString(ELEM_NODE_NAME, name));
  return request;
}

void UpdateTest::Send(DConmanMsg& request) { m_requester.Send(request, ServiceAddr()); }

std::optional<Answer> UpdateTest::AnswerTo(DConmanMsg& request,
                                           std::chrono::milliseconds deadline) {
  std::optional<DConmanMsg> reply =
      ReplyTo(m_requester, ReplyTag(request.MessageTag()), testmsg::SequenceOf(request), deadline);
  if (!reply) return std::nullopt;
  Answer answer;
  answer.status = StatusOf(*reply);
  // Status and instance are required in a reply; facts and cloud id stay empty when absent.
  EXPECT_TRUE(reply->GetU32(true, ELEM_DIR_INSTANCE, &answer.instance));
  DNodeFacts facts;
  if (reply->GetFacts(true, ELEM_NODE_FACTS, &facts)) answer.facts = facts;
  DCloudId cloudId;
  if (reply->GetCloudId(true, ELEM_CLOUD_ID, &cloudId)) answer.cloudId = cloudId;
  return answer;
}

// ---- The anchor NODEB and other peers ----

void UpdateTest::ScriptNodeB(testmsg::Script script) {
  // Waits for a running script to finish before replacing it. The script stays installed until
  // TearDown, after the test body has returned, so it must not hold references to the body's
  // locals.
  std::lock_guard lock(m_scriptLock);
  m_script = std::move(script);
}

void UpdateTest::NodeBAnswersPrepares(ClStatus prepareStatus) {
  // The status is captured by value because the script outlives this call.
  ScriptNodeB([prepareStatus](DConmanMsg& heard) {
    switch (heard.MessageTag()) {
      case CMMSG_UPDATE_PREPARE: return NodeBAnswers(heard, prepareStatus);
      case CMMSG_UPDATE_ABORT: return NodeBAnswers(heard, CLSTATUS_SUCCESS);
      default: return std::vector<std::vector<uint8_t>>{};
    }
  });
}

std::vector<DConmanMsg> UpdateTest::HeardByNodeB(uint16_t tag) {
  std::vector<DConmanMsg> heard;
  for (const std::vector<uint8_t>& bytes : m_nodeB->Requests()) {
    DConmanMsg message = testmsg::Readable(bytes);
    if (message.MessageTag() == tag) heard.push_back(std::move(message));
  }
  return heard;
}

bool UpdateTest::NodeBHears(uint16_t tag, size_t count, std::chrono::milliseconds deadline) {
  // Messages heard before the call count too: to wait for a second prepare, pass 2.
  return testsupport::WaitFor([&] { return HeardByNodeB(tag).size() >= count; }, deadline);
}

DConmanMsg UpdateTest::ProtocolMessage(uint16_t tag, uint32_t sequence, DClid sender,
                                       const DClidList& targets) {
  DConmanMsg message = testmsg::TestMessage(tag, sequence, sender, kCloud, kUpdateCapacity);
  EXPECT_TRUE(message.AppendClids(ELEM_TARGETS, targets));
  return message;
}

DConmanMsg UpdateTest::Notice(uint16_t tag, DClid sender, const DNodeFacts& facts) {
  DConmanMsg notice = testmsg::TestMessage(tag, 0, sender, kCloud, kNoticeCapacity);
  EXPECT_TRUE(notice.AppendCloudId(ELEM_CLOUD_ID, kCloudId));
  EXPECT_TRUE(notice.AppendFacts(ELEM_NODE_FACTS, facts));
  return notice;
}

DConmanMsg UpdateTest::PrepareFrom(DClid sender, uint32_t sequence, uint32_t command,
                                   const DNodeFacts& facts) {
  DClidList targets;
  targets.Append(g_localFacts.Clid());
  DConmanMsg prepare = ProtocolMessage(CMMSG_UPDATE_PREPARE, sequence, sender, targets);
  EXPECT_TRUE(prepare.AppendU16(ELEM_UPDATE_COMMAND, static_cast<uint16_t>(command)));
  EXPECT_TRUE(prepare.AppendFacts(ELEM_NODE_FACTS, facts));
  return prepare;
}

void UpdateTest::OtherSends(DConmanMsg& message) { m_other.Send(message, ServiceAddr()); }

std::optional<ClStatus> UpdateTest::OtherHearsAnswer(DConmanMsg& message,
                                                     std::chrono::milliseconds deadline) {
  std::optional<DConmanMsg> reply = ReplyTo(m_other, ReplyTag(message.MessageTag()),
                                            testmsg::SequenceOf(message), deadline);
  if (!reply) return std::nullopt;
  return StatusOf(*reply);
}

std::vector<std::vector<std::string>> UpdateTest::EventStrings(uint32_t id) const {
  const auto events = testsupport::ReadEvents(testsupport::TestMachineRoot());
  std::vector<std::vector<std::string>> strings;
  // Relies on the store keeping earlier events in place and appending new ones.
  for (size_t i = m_firstEvent; i < events.size(); ++i) {
    if (events[i].id == id) strings.push_back(events[i].strings);
  }
  return strings;
}

// Uses no fixture state, so scripts can call it on the responder's thread. The result is a list
// holding one datagram; an empty list means silence.
std::vector<std::vector<uint8_t>> NodeBAnswers(DConmanMsg& request, ClStatus status) {
  DConmanMsg reply = testmsg::StandardReplyTo(request, kNodeB);
  EXPECT_TRUE(reply.AppendU32(ELEM_STATUS, status.Code()));
  return {testmsg::Datagram(reply)};
}

}  // namespace updatetest
