/*
 * Runs one node's receive and request threads against a directory held in memory and talks to them
 * from a loopback peer. A datagram from the peer reaches the receive thread, which queues requests
 * for the request thread and passes pick messages to the counting sink; answers come back to the
 * peer's socket. The node's identity has to be published before the threads start and is reset
 * after they have ended. The directory's state is shared between those threads and the test, so a
 * single mutex guards it.
 */
#include "tests/messaging/node_fixture.h"

#include "node/globals.h"
#include "platform/host.h"
#include "service/eventlog.h"
#include "service/status.h"
#include "tests/support/machine_root.h"

namespace testmsg {

DNodeFacts FakeDirectory::Entry(const std::string& name, int member, bool anchor) {
  DNodeFacts facts;
  facts.SetNodeName(name);
  facts.SetClid(DClid::FromValue(static_cast<uint32_t>(member)));
  // Derived from `member` alone, so a test can build the same entry again and compare it with a
  // reply: member 2 gives 0x332211c9a0000002.
  facts.SetPermaClid(DPermaClid::FromValue(0x332211c9a0000000 + static_cast<uint64_t>(member)));
  // Member 2 gets 192.0.2.12. The last octet holds members up to 245; 246 would wrap to 0.
  facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, static_cast<uint8_t>(10 + member)}, 7317));
  facts.SetAnchor(anchor);
  facts.SetType(NODE_TYPE_NT_SERVER);
  facts.SetVotes(anchor ? 1 : 0);
  return facts;
}

DNodeFacts FakeDirectory::PeerAnchor() {
  DNodeFacts entry = Entry("PEER", static_cast<int>(kPeerClid.Value()), true);
  entry.SetNetAddr(LoopbackAddr(7317));
  return entry;
}

// Leaves the instance and a walk broken by BreakWalks as they are.
void FakeDirectory::Clear() {
  std::lock_guard lock(m_lock);
  m_entries.clear();
  m_applied.clear();
}

void FakeDirectory::Add(const DNodeFacts& entry) {
  std::lock_guard lock(m_lock);
  m_entries.push_back(entry);
}

void FakeDirectory::SetInstance(uint32_t instance) {
  std::lock_guard lock(m_lock);
  m_instance = instance;
}

std::vector<uint16_t> FakeDirectory::AppliedNotices() {
  std::lock_guard lock(m_lock);
  return m_applied;
}

// The first entry that matches wins, and `*out` stays untouched when none does.
ClStatus FakeDirectory::ReadEntry(std::string_view name, DNodeFacts* out) {
  std::lock_guard lock(m_lock);
  for (const DNodeFacts& entry : m_entries) {
    if (platform::SameComputerName(std::string(entry.NodeName()), std::string(name))) {
      *out = entry;
      return CLSTATUS_SUCCESS;
    }
  }
  return CLSTATUS_UNKNOWN_NODE;
}

// Takes no lock itself: LookupClid locks m_lock, which is not recursive. The copied entry is then
// judged without the lock.
bool FakeDirectory::IsAnchorAt(DClid clid, const DNetAddr& source) {
  DNodeFacts entry;
  return LookupClid(clid, &entry) && entry.IsAnchorAt(source);
}

bool FakeDirectory::LookupClid(DClid clid, DNodeFacts* out) {
  std::lock_guard lock(m_lock);
  for (const DNodeFacts& entry : m_entries) {
    if (entry.Clid() == clid) {
      *out = entry;
      return true;
    }
  }
  return false;
}

void FakeDirectory::BreakWalks(size_t readable, ClStatus status) {
  std::lock_guard lock(m_lock);
  m_readable = readable;
  m_walkFailure = status;
}

// `visit` runs with m_lock held, so it must not call back into this directory.
ClStatus FakeDirectory::ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) {
  std::lock_guard lock(m_lock);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    // Checked before the visit: with `readable` 1, entry 0 is visited and the walk fails at entry
    // 1. A limit at or past the number of entries never takes effect.
    if (i == m_readable) return m_walkFailure;
    if (!visit(m_entries[i])) return CLSTATUS_SUCCESS;
  }
  return CLSTATUS_SUCCESS;
}

uint32_t FakeDirectory::CurrentInstance() {
  std::lock_guard lock(m_lock);
  return m_instance;
}

void FakeDirectory::ApplyUpdateNotice(DConmanMsg& notice) {
  std::lock_guard lock(m_lock);
  m_applied.push_back(notice.MessageTag());
}

void CountingPickSink::PickMessage(DConmanMsg&, const DNetAddr&) { ++m_count; }

void NodeTest::SetUp() {
  g_eventLog.SetOutput(EventLog::kOutputStore);
  DNodeIdentity self;
  ASSERT_TRUE(self.cloudName.Set(kCloud));
  self.cloudId = kCloudId;
  self.facts.SetClid(kLocalClid);
  self.facts.SetNetAddr(LoopbackAddr(7317));
  PublishNodeIdentity(self);
  m_events.Set();
}

void NodeTest::TearDown() {
  StopNode();
  ResetNodeIdentity();
}

void NodeTest::StopNode() {
  // The request thread answers on the receive thread's socket: it ends before that socket closes.
  if (m_requests) {
    m_requests->Stop();
    m_requests->Kill();
  }
  // The receive thread holds a plain pointer to the request thread's object, so it goes first.
  m_receive.reset();
  m_requests.reset();
}

// The role is set before either thread exists. A failed assertion returns from this method but not
// from the test that called it.
void NodeTest::StartNode(bool anchor, bool serveRequests) {
  UpdateNodeIdentity([anchor](DNodeIdentity* self) { self->facts.SetAnchor(anchor); });
  m_requests = std::make_unique<DRequestThd>(&m_directory);
  // Port 0 lets the system pick one; GroupAddr reads it back from the running receive thread.
  const DNetAddr group = DNetAddr::Inet(6, kReceiveTestGroup, 0);
  m_receive = std::make_unique<DReceiveThd>(group, LoopbackAddr(), m_requests.get(), &m_picks);
  ASSERT_FALSE(m_receive->ServiceAddress().IsNull());
  ASSERT_TRUE(m_receive->Start());
  if (serveRequests) ServeRequests();
}

void NodeTest::ServeRequests() { ASSERT_TRUE(m_requests->Start()); }

DNetAddr NodeTest::GroupAddr() const {
  return DNetAddr::Inet(6, kReceiveTestGroup, m_receive->MulticastAddress().Port());
}

DConmanMsg NodeTest::Request(uint16_t tag, uint32_t sequence) {
  return TestMessage(tag, sequence, kPeerClid, kCloud);
}

// Takes the next datagram as the reply without comparing sequences, so no earlier reply may still
// be on its way.
std::optional<DConmanMsg> NodeTest::Ask(DConmanMsg& request) {
  m_peer.Send(request, ServiceAddr());
  return m_peer.Receive();
}

// With replies 2 and then 3 and `marker` 3, the result is {2}. The marker must differ from the
// sequences still unanswered, and from 0, which SequenceOf gives for a reply without one. The
// deadline starts anew for each reply.
std::optional<std::vector<uint32_t>> NodeTest::RepliesBefore(const DNetAddr& to,
                                                             uint32_t marker) {
  DConmanMsg request = Request(CMMSG_FIND_ANCHOR, marker);
  m_peer.Send(request, to);
  std::vector<uint32_t> earlier;
  for (;;) {
    std::optional<DConmanMsg> reply = m_peer.Receive();
    if (!reply) return std::nullopt;
    const uint32_t sequence = SequenceOf(*reply);
    if (sequence == marker) return earlier;
    earlier.push_back(sequence);
  }
}

std::vector<testsupport::ReportedEvent> NodeTest::NewEventRecords(uint32_t id) {
  std::vector<testsupport::ReportedEvent> matching;
  for (testsupport::ReportedEvent& event : m_events.Since()) {
    if (event.id == id) matching.push_back(std::move(event));
  }
  return matching;
}

std::vector<std::vector<std::string>> NodeTest::NewEventStrings(uint32_t id) {
  std::vector<std::vector<std::string>> strings;
  for (testsupport::ReportedEvent& event : NewEventRecords(id)) {
    strings.push_back(std::move(event.strings));
  }
  return strings;
}

uint32_t SequenceOf(DConmanMsg& message) {
  uint32_t sequence = 0;
  return message.GetU32(true, ELEM_SEQUENCE, &sequence) ? sequence : 0;
}

}  // namespace testmsg
