// The receive path over real sockets on the loopback interface: what each filter drops and what
// it reports (once), malformed and oversized datagrams, the bounded request queue, the hand-over
// by tag class and role, socket failures and the stop.
#include "messaging/receive.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "client/socket_errors.h"
#include "messaging/coordination.h"
#include "messaging/send.h"
#include "node/globals.h"
#include "platform/sync_thread.h"
#include "service/events.h"
#include "service/statustext.h"
#include "tests/messaging/node_fixture.h"

namespace testmsg {
namespace {

using ReceiveTest = NodeTest;

// `change` may be null, and then the message goes out as built. An `event` with `reports` 0 checks
// that this case adds no report.
struct FilterCase {
  const char* what;
  std::function<void(DConmanMsg*)> change;  // applied to a FIND_ANCHOR from the peer
  bool answered;
  uint32_t event;   // reported for this case, 0 for none
  size_t reports;   // how many times this case reports `event`
};

void SetVersion(DConmanMsg* m, uint16_t version) { m->SetU16(ELEM_VERSION, version); }

// Cases run in order on one node: "again" cases rely on the reports before them.
const FilterCase kFilterCases[] = {
    {"this cloud, with its identifier",
     [](DConmanMsg* m) { m->AppendCloudId(ELEM_CLOUD_ID, kCloudId); }, true, 0, 0},
    {"this cloud, without an identifier", [](DConmanMsg*) {}, true, 0, 0},
    {"another cloud's name", nullptr, false, CMEV_DUPCLOUD, 0},
    {"this cloud's name in capitals", nullptr, true, 0, 0},
    {"another cloud with this name",
     [](DConmanMsg* m) { m->AppendCloudId(ELEM_CLOUD_ID, DCloudId(42)); }, false, CMEV_DUPCLOUD, 1},
    {"another cloud with this name, again",
     [](DConmanMsg* m) { m->AppendCloudId(ELEM_CLOUD_ID, DCloudId(43)); }, false, CMEV_DUPCLOUD, 0},
    {"version 0x0104", [](DConmanMsg* m) { SetVersion(m, 0x0104); }, false, CMEV_MSGVERSION, 1},
    {"version 0x0104 from the same source, again", [](DConmanMsg* m) { SetVersion(m, 0x0104); },
     false, CMEV_MSGVERSION, 0},
    {"version 0x0105 from that source", [](DConmanMsg* m) { SetVersion(m, 0x0105); }, false,
     CMEV_MSGVERSION, 1},
    {"version 0x0203", [](DConmanMsg* m) { SetVersion(m, 0x0203); }, false, CMEV_MSGVERSION, 0},
};

// The cloud name is chosen by the text of `what`, so rewording one of those two cases in the table
// silently gives it the node's own cloud name. `change` runs last, which puts an appended cloud
// identifier after the name.
DConmanMsg FilterCaseMessage(const FilterCase& c, uint32_t sequence) {
  const std::string what = c.what;
  const char* cloud = what == "another cloud's name"           ? "Marketing"
                      : what == "this cloud's name in capitals" ? "SALES"
                                                                : kCloud;
  DConmanMsg message = TestMessage(CMMSG_FIND_ANCHOR, sequence, kPeerClid, cloud);
  if (c.change) c.change(&message);
  return message;
}

TEST_F(ReceiveTest, FiltersDropWhatIsNotForThisNodeAndReportOnce) {
  StartNode(true);
  uint32_t sequence = 100;
  for (const FilterCase& c : kFilterCases) {
    SCOPED_TRACE(c.what);
    const size_t before = c.event ? NewEvents(c.event) : 0;
    DConmanMsg message = FilterCaseMessage(c, ++sequence);
    m_peer.Send(message, ServiceAddr());
    const auto replies = RepliesBefore(ServiceAddr(), sequence + 1000);
    ASSERT_TRUE(replies);
    EXPECT_EQ(*replies, c.answered ? std::vector<uint32_t>{sequence} : std::vector<uint32_t>{});
    if (c.event) {
      EXPECT_EQ(NewEvents(c.event) - before, c.reports);
    }
  }
  EXPECT_EQ(NewEventStrings(CMEV_DUPCLOUD).at(0), std::vector<std::string>{kCloud});
  const std::vector<std::string> version = NewEventStrings(CMEV_MSGVERSION).at(0);
  EXPECT_EQ(version,
            (std::vector<std::string>{m_peer.Address().ToText(), "0x104", "0x103", "0"}));
  EXPECT_EQ(NewEvents(CMEV_BADMSG), 0u);
}

// The two requests differ in sender and sequence; the first carries the node's own identifier. The
// answer to 2 shows that the group's datagrams do arrive, so the silence about 1 comes from the
// filter.
TEST_F(ReceiveTest, TheNodesOwnMulticastsAreDropped) {
  StartNode(true);
  DConmanMsg own = TestMessage(CMMSG_FIND_ANCHOR, 1, kLocalClid, kCloud);
  m_peer.Send(own, GroupAddr());
  DConmanMsg other = TestMessage(CMMSG_FIND_ANCHOR, 2, kPeerClid, kCloud);
  m_peer.Send(other, GroupAddr());
  const auto replies = RepliesBefore(GroupAddr(), 3);
  ASSERT_TRUE(replies) << "the group's datagrams are answered";
  EXPECT_EQ(*replies, std::vector<uint32_t>{2});
}

TEST_F(ReceiveTest, TagsOutsideTheProtocolAreDroppedAndTheOtherProtocolsUnread) {
  StartNode(true);
  DConmanMsg outside = TestMessage(0x4090, 1, kPeerClid, kCloud);
  m_peer.Send(outside, ServiceAddr());
  // The other protocol of the group: not even validated, so never reported.
  const std::vector<uint8_t> foreign = {0x05, 0x40, 0xFF, 0x00, 0x01};
  m_peer.Send(foreign, GroupAddr());
  // The group and the service address are separate sockets, and a marker on one says nothing about
  // the other. Each socket that was sent something gets its own.
  ASSERT_TRUE(RepliesBefore(GroupAddr(), 2));
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), 3));
  EXPECT_EQ(NewEvents(CMEV_BADMSG), 0u);
  // On the service socket the same bytes are just a bad datagram.
  m_peer.Send(foreign, ServiceAddr());
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), 4));
  EXPECT_EQ(NewEvents(CMEV_BADMSG), 1u);
}

// A complete message less its last byte: the tag at the front can still be read, but the datagram
// is shorter than its header says. The bytes are copied because the span points into the local
// message.
std::vector<uint8_t> CutRequest(uint16_t tag) {
  DConmanMsg message = TestMessage(tag, 9, kPeerClid, kCloud);
  const std::span<const uint8_t> bytes = message.Finish();
  return {bytes.begin(), bytes.end() - 1};
}

TEST_F(ReceiveTest, BadDatagramsAreReportedOncePerTagAndSource) {
  StartNode(true);
  const std::vector<uint8_t> badFind = CutRequest(CMMSG_FIND_ANCHOR);
  const std::vector<uint8_t> badList = CutRequest(CMMSG_LIST_NAMES);
  struct Step {
    const std::vector<uint8_t>* datagram;
    size_t reports;
  };
  const Step steps[] = {{&badFind, 1}, {&badFind, 1}, {&badList, 2}, {&badFind, 3}};
  uint32_t marker = 1;
  for (const Step& step : steps) {
    m_peer.Send(*step.datagram, ServiceAddr());
    ASSERT_TRUE(RepliesBefore(ServiceAddr(), marker++));
    EXPECT_EQ(NewEvents(CMEV_BADMSG), step.reports);
  }
  const testsupport::ReportedEvent last = NewEventRecords(CMEV_BADMSG).back();
  EXPECT_EQ(last.strings, (std::vector<std::string>{m_peer.Address().ToText(), "0"}));
  EXPECT_EQ(last.data, badFind) << "the datagram as it came";
}

// A sender that alternates tags, or versions, defeats the once-per-tag rule; the per-source limit
// still holds its reports to a few a minute.
TEST_F(ReceiveTest, ASenderThatKeepsChangingIsReportedOnlyAFewTimesAMinute) {
  StartNode(true);
  const std::vector<uint8_t> bad[] = {CutRequest(CMMSG_FIND_ANCHOR), CutRequest(CMMSG_LIST_NAMES)};
  constexpr uint32_t kSent = 3 * DReportLimit::kReportsPerInterval;
  uint32_t marker = 1;
  for (uint32_t i = 0; i < kSent; ++i) {
    m_peer.Send(bad[i % 2], ServiceAddr());
    DConmanMsg version = TestMessage(CMMSG_FIND_ANCHOR, 500 + i, kPeerClid, kCloud);
    SetVersion(&version, static_cast<uint16_t>(i % 2 == 0 ? 0x0104 : 0x0105));
    m_peer.Send(version, ServiceAddr());
    if (i % 8 == 7) {
      ASSERT_TRUE(RepliesBefore(ServiceAddr(), marker++));
    }
  }
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), marker++));
  EXPECT_EQ(NewEvents(CMEV_BADMSG), DReportLimit::kReportsPerInterval);
  EXPECT_EQ(NewEvents(CMEV_MSGVERSION), DReportLimit::kReportsPerInterval);
}

// Every prefix of a request and every single-bit change of it: none may stop the thread, and the
// node answers the next good request.
TEST_F(ReceiveTest, DamagedDatagramsNeverStopTheThread) {
  StartNode(true);
  DConmanMsg request = TestMessage(CMMSG_GET_FACTS, 5, kPeerClid, kCloud);
  request.AppendString(ELEM_NODE_NAME, "PC1");
  const std::span<const uint8_t> finished = request.Finish();
  const std::vector<uint8_t> good(finished.begin(), finished.end());
  std::vector<std::vector<uint8_t>> damaged;
  // Starts at length 0, so an empty datagram is among them, and stops one byte short of the whole
  // request.
  for (size_t length = 0; length < good.size(); ++length) {
    damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
  }
  for (size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      damaged.push_back(good);
      damaged.back()[at] ^= static_cast<uint8_t>(1 << bit);
    }
  }
  // A flipped bit can turn the request's sequence 5 into 4, 7 or 13. Markers this high stay clear
  // of such values, which RepliesBefore would otherwise take for the marker's reply.
  uint32_t marker = 1'000'000;
  for (size_t i = 0; i < damaged.size(); ++i) {
    m_peer.Send(damaged[i], ServiceAddr());
    // In batches smaller than the request queue, which a burst of requests that survived their
    // damage could fill (the marker would then be refused), and than the socket's queue.
    if (i % 16 == 15) {
      // Reached at i = 15, 31 and so on. Sixteen requests and the marker make 17, which fits the
      // queue's limit of 20.
      ASSERT_TRUE(RepliesBefore(ServiceAddr(), ++marker)) << "after " << i;
    }
  }
  // Covers the last batch, which may have fewer than 16 datagrams and so no marker of its own.
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), ++marker));
  EXPECT_TRUE(m_receive->IsRunning());
  EXPECT_GT(NewEvents(CMEV_BADMSG), 0u);
}

// A FIND_ANCHOR of exactly `size` bytes, padded with an element the node does not read.
std::vector<uint8_t> PaddedRequest(uint32_t sequence, size_t size) {
  // The capacity is the largest a 16-bit field can state, to leave room for the padding.
  DConmanMsg message = TestMessage(CMMSG_FIND_ANCHOR, sequence, kPeerClid, kCloud, 0xFFFF);
  // The 4 bytes are what the padding element takes besides its content. `size` must be at least
  // the bytes already written plus 4, or the unsigned subtraction wraps to a huge count.
  const size_t pad = size - message.Bytes().size() - 4;
  message.AppendBytes(99, std::vector<uint8_t>(pad, 0xAB));
  const std::span<const uint8_t> bytes = message.Finish();
  return {bytes.begin(), bytes.end()};
}

TEST_F(ReceiveTest, AnOversizedDatagramIsLostOnceAndTheBufferGrowsForItsRetransmission) {
  StartNode(true);
  ASSERT_EQ(m_receive->ReceiveCapacity(), 1024);
  const std::vector<uint8_t> big = PaddedRequest(7, 3000);
  m_peer.Send(big, ServiceAddr());
  auto replies = RepliesBefore(ServiceAddr(), 100);
  ASSERT_TRUE(replies);
  EXPECT_TRUE(replies->empty()) << "the first copy is lost";
  EXPECT_EQ(NewEvents(CMEV_MSGTOOBIG), 1u);
  EXPECT_EQ(NewEventStrings(CMEV_MSGTOOBIG).at(0),
            (std::vector<std::string>{m_peer.Address().ToText(), "0"}));
  EXPECT_EQ(m_receive->ReceiveCapacity(), 3008);

  m_peer.Send(big, ServiceAddr());
  replies = RepliesBefore(ServiceAddr(), 101);
  ASSERT_TRUE(replies);
  EXPECT_EQ(*replies, std::vector<uint32_t>{7}) << "the retransmission fits";
  EXPECT_EQ(NewEvents(CMEV_MSGTOOBIG), 1u);
}

TEST_F(ReceiveTest, ALengthFieldBeyondADatagramDoesNotGrowTheBuffer) {
  StartNode(true);
  std::vector<uint8_t> liar = PaddedRequest(7, 2000);
  // The length field is stored low byte first. 0xFFFD is 65533, and with the 4-byte header 65537,
  // more than the 65535 a 16-bit size can express. The datagram itself has 2000 bytes, so it is
  // still reported as too big while the buffer stays as it was.
  liar[2] = 0xFD;  // length field 0xFFFD: 65537 bytes with the header
  liar[3] = 0xFF;
  m_peer.Send(liar, ServiceAddr());
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), 100));
  EXPECT_EQ(NewEvents(CMEV_MSGTOOBIG), 1u);
  EXPECT_EQ(m_receive->ReceiveCapacity(), 1024);
}

DConmanMsg PickMessage() {
  DConmanMsg pick = TestMessage(CMMSG_PICK_PROPOSE, 0, kPeerClid, kCloud);
  pick.AppendU16(ELEM_PICK_ID, 0);
  return pick;
}

// A pick message is handed over on the receive thread itself: once it has arrived, everything
// sent before it has been dealt with.
void SendPickAndWait(LoopbackPeer* peer, const CountingPickSink& picks, const DNetAddr& to) {
  // Read before sending, because the receive thread may count the message before Send returns.
  // This wait also works while the request thread is suspended, when a marker request would get no
  // answer.
  const int expected = picks.Count() + 1;
  DConmanMsg pick = PickMessage();
  peer->Send(pick, to);
  ASSERT_TRUE(testsupport::WaitFor([&] { return picks.Count() == expected; }));
}

// With the request thread suspended, nothing leaves the queue: requests 1 to 20 fill it and 21 is
// refused and reported. Requests 22 and 23 are refused as part of the same series.
TEST_F(ReceiveTest, AFullQueueRefusesRequestsAndReportsOncePerSeries) {
  StartNode(true, /*serveRequests=*/false);
  ASSERT_EQ(m_requests->QueueLimit(), 20u);
  for (uint32_t sequence = 1; sequence <= 21; ++sequence) {
    DConmanMsg request = Request(CMMSG_FIND_ANCHOR, sequence);
    m_peer.Send(request, ServiceAddr());
  }
  SendPickAndWait(&m_peer, m_picks, ServiceAddr());
  EXPECT_EQ(m_requests->QueuedCount(), 20u);
  // Comparing the whole list checks the number of reports along with their text.
  EXPECT_EQ(NewEventStrings(CMEV_QUELIMEX), std::vector<std::vector<std::string>>{{"Request"}});

  for (uint32_t sequence = 22; sequence <= 23; ++sequence) {
    DConmanMsg request = Request(CMMSG_FIND_ANCHOR, sequence);
    m_peer.Send(request, ServiceAddr());
  }
  SendPickAndWait(&m_peer, m_picks, ServiceAddr());
  EXPECT_EQ(NewEvents(CMEV_QUELIMEX), 1u) << "the series is reported once";

  ServeRequests();
  // The queued requests are answered in the order they came. Taking these 20 replies first also
  // empties the queue, so the marker below finds room.
  for (uint32_t sequence = 1; sequence <= 20; ++sequence) {
    std::optional<DConmanMsg> reply = m_peer.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(SequenceOf(*reply), sequence);
  }
  ASSERT_TRUE(RepliesBefore(ServiceAddr(), 24)) << "accepted again once there is room";
}

// An anchor's notices, prepares and aborts have room of their own beyond the limit: clients'
// requests that fill the queue do not hold an update up. Others' get no such room.
TEST_F(ReceiveTest, AQueueFullOfRequestsStillTakesTheAnchorsMessages) {
  m_directory.Add(FakeDirectory::PeerAnchor());
  StartNode(true, /*serveRequests=*/false);
  for (uint32_t sequence = 1; sequence <= 20; ++sequence) {
    DConmanMsg request = Request(CMMSG_FIND_ANCHOR, sequence);
    m_peer.Send(request, ServiceAddr());
  }
  DConmanMsg notice = Request(CMMSG_NODE_ADDED, 0);
  notice.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
  m_peer.Send(notice, ServiceAddr());
  DConmanMsg prepare = Request(CMMSG_UPDATE_PREPARE, 21);
  DClidList targets;
  targets.Append(kLocalClid);
  prepare.AppendClids(ELEM_TARGETS, targets);
  m_peer.Send(prepare, ServiceAddr());
  DConmanMsg stranger = TestMessage(CMMSG_NODE_ADDED, 0, DClid::FromValue(9), kCloud);
  m_peer.Send(stranger, ServiceAddr());
  DConmanMsg more = Request(CMMSG_FIND_ANCHOR, 22);
  m_peer.Send(more, ServiceAddr());
  SendPickAndWait(&m_peer, m_picks, ServiceAddr());
  EXPECT_EQ(m_requests->QueuedCount(), 22u) << "the notice and the prepare beyond the limit";
  EXPECT_EQ(NewEvents(CMEV_QUELIMEX), 1u);
}

TEST_F(ReceiveTest, ANonAnchorTakesOnlyNotices) {
  m_directory.Add(FakeDirectory::PeerAnchor());
  StartNode(false);
  for (const uint16_t tag : {CMMSG_FIND_ANCHOR, CMMSG_LIST_NAMES, CMMSG_UPDATE_PREPARE}) {
    DConmanMsg request = Request(tag, 5);
    m_peer.Send(request, ServiceAddr());
  }
  DConmanMsg pick = PickMessage();
  m_peer.Send(pick, ServiceAddr());
  DConmanMsg withoutId = Request(CMMSG_NODE_CHANGED, 0);
  m_peer.Send(withoutId, GroupAddr());
  for (const uint16_t tag : {CMMSG_NODE_ADDED, CMMSG_NODE_REMOVED}) {
    DConmanMsg notice = Request(tag, 0);
    notice.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
    m_peer.Send(notice, GroupAddr());
  }
  ASSERT_TRUE(testsupport::WaitFor([&] { return m_directory.AppliedNotices().size() == 2; }));
  EXPECT_EQ(m_directory.AppliedNotices(),
            (std::vector<uint16_t>{CMMSG_NODE_ADDED, CMMSG_NODE_REMOVED}));
  EXPECT_FALSE(m_peer.ReceiveBytes(std::chrono::milliseconds(0))) << "no request was answered";
  EXPECT_EQ(m_picks.Count(), 0);
}

// A notice changes a directory on its sender's word: only an anchor of the directory, sending
// from the address the directory records for it, is believed. A flood of forgeries is reported
// once.
TEST_F(ReceiveTest, NoticesAreTakenOnlyFromAnAnchorAtItsRecordedAddress) {
  const DNodeFacts nonAnchor = [] {
    DNodeFacts entry = FakeDirectory::PeerAnchor();
    entry.SetAnchor(false);
    return entry;
  }();
  struct Case {
    const char* what;
    std::optional<DNodeFacts> entry;  // the sender's entry in the directory
    DClid sender;
    bool fromElsewhere;  // sent from 127.0.0.3 rather than the recorded 127.0.0.1
  } cases[] = {
      {"a sender the directory does not hold", std::nullopt, kPeerClid, false},
      {"a sender that is no anchor", nonAnchor, kPeerClid, false},
      {"an anchor at another address", FakeDirectory::PeerAnchor(), kPeerClid, true},
      {"the null sender (all ones)", FakeDirectory::PeerAnchor(), DClid::Null(), false},
  };
  // A second anchor whose notice, sent after the one under test, shows when that one was served.
  DNodeFacts marker = FakeDirectory::PeerAnchor();
  marker.SetClid(DClid::FromValue(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_directory.Clear();
    m_directory.Add(marker);
    if (c.entry) m_directory.Add(*c.entry);
    StartNode(false);
    LoopbackPeer elsewhere(Ipv4Bytes{127, 0, 0, 3});
    DConmanMsg notice = TestMessage(CMMSG_NODE_ADDED, 0, c.sender, kCloud);
    notice.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
    (c.fromElsewhere ? elsewhere : m_peer).Send(notice, GroupAddr());
    DConmanMsg probe = TestMessage(CMMSG_NODE_REMOVED, 0, marker.Clid(), kCloud);
    probe.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
    m_peer.Send(probe, GroupAddr());
    // The notices are served in order: once the trusted one is applied the other was seen.
    ASSERT_TRUE(testsupport::WaitFor([&] { return !m_directory.AppliedNotices().empty(); }));
    EXPECT_EQ(m_directory.AppliedNotices(), std::vector<uint16_t>{CMMSG_NODE_REMOVED});
    StopNode();
  }
  EXPECT_EQ(NewEvents(CMEV_UNTRUSTED), std::size(cases)) << "one report per node's first drop";
}

// The notice has the form a node that is no anchor applies, so the role alone makes the
// difference. Notice, pick message and marker take the same socket, and the marker's reply
// therefore covers both.
TEST_F(ReceiveTest, AnAnchorHandsPickMessagesOverAndLeavesNoticesToTheUpdateProtocol) {
  StartNode(true);
  DConmanMsg notice = Request(CMMSG_NODE_ADDED, 0);
  notice.AppendCloudId(ELEM_CLOUD_ID, kCloudId);
  m_peer.Send(notice, GroupAddr());
  DConmanMsg pick = PickMessage();
  m_peer.Send(pick, GroupAddr());
  ASSERT_TRUE(RepliesBefore(GroupAddr(), 1));
  EXPECT_EQ(m_picks.Count(), 1);
  EXPECT_TRUE(m_directory.AppliedNotices().empty());
}

bool Signalled(const platform::Event& event) {
  pollfd ready{event.PollFd(), POLLIN, 0};
  return poll(&ready, 1, 0) == 1;
}

// While this anchor (0.1) coordinates, the Receive thread settles another coordinator's prepare
// and abort itself, with the request thread held: the lower identifier has precedence. A prepare
// of precedence holds this node back from updates of its own until it has been served.
TEST_F(ReceiveTest, WhileCoordinatingAnotherCoordinatorsPrepareAndAbortAreSettledAtOnce) {
  DNodeFacts lower = FakeDirectory::PeerAnchor();
  lower.SetClid(DClid::FromValue(0));
  m_directory.Add(lower);
  m_directory.Add(FakeDirectory::PeerAnchor());  // 0.2, higher than this node
  const DClid higher = kPeerClid;
  struct Case {
    const char* what;
    bool coordinating;
    uint16_t tag;
    DClid sender;
    bool toMe;                      // ELEM_TARGETS names this node
    std::optional<ClStatus> answer;  // sent at once by the Receive thread
    bool queued;
    bool givesWay;
  } cases[] = {
      {"the prepare of a higher coordinator", true, CMMSG_UPDATE_PREPARE, higher, true,
       CLSTATUS_NODEDIR_BUSY, false, false},
      {"the prepare of a lower coordinator", true, CMMSG_UPDATE_PREPARE, lower.Clid(), true,
       std::nullopt, true, true},
      {"the abort of a higher coordinator", true, CMMSG_UPDATE_ABORT, higher, true,
       CLSTATUS_SUCCESS, true, false},
      {"the abort of a lower coordinator", true, CMMSG_UPDATE_ABORT, lower.Clid(), true,
       CLSTATUS_SUCCESS, true, false},
      {"a prepare naming other anchors", true, CMMSG_UPDATE_PREPARE, higher, false, std::nullopt,
       true, false},
      {"a prepare of a node that is no anchor here", true, CMMSG_UPDATE_PREPARE,
       DClid::FromValue(7), true, std::nullopt, true, false},
      {"idle, a higher prepare", false, CMMSG_UPDATE_PREPARE, higher, true, std::nullopt, true,
       false},
      {"idle, a lower prepare", false, CMMSG_UPDATE_PREPARE, lower.Clid(), true, std::nullopt,
       true, true},
      {"idle, an abort", false, CMMSG_UPDATE_ABORT, higher, true, std::nullopt, true, false},
  };
  uint32_t sequence = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartNode(true, /*serveRequests=*/false);
    DCoordination& coordination = m_requests->Coordination();
    if (c.coordinating) coordination.Begin();
    DClidList targets;
    targets.Append(higher);
    if (c.toMe) targets.Append(kLocalClid);
    DConmanMsg message = TestMessage(c.tag, ++sequence, c.sender, kCloud);
    message.AppendClids(ELEM_TARGETS, targets);
    m_peer.Send(message, ServiceAddr());
    // A request sent after it is queued once the message has been dealt with.
    DConmanMsg marker = Request(CMMSG_FIND_ANCHOR, ++sequence);
    m_peer.Send(marker, ServiceAddr());
    const uint32_t queued = c.queued ? 2 : 1;
    ASSERT_TRUE(testsupport::WaitFor([&] { return m_requests->QueuedCount() >= queued; }));
    EXPECT_EQ(m_requests->QueuedCount(), queued);
    if (c.answer) {
      std::optional<DConmanMsg> reply = m_peer.Receive();
      ASSERT_TRUE(reply) << "answered with the request thread held";
      EXPECT_EQ(reply->MessageTag(), ReplyTag(c.tag));
      EXPECT_EQ(SequenceOf(*reply), sequence - 1);
      uint32_t status = 0xFFFFFFFF;
      EXPECT_TRUE(reply->GetU32(true, ELEM_STATUS, &status));
      EXPECT_EQ(ClStatus::FromCode(status), *c.answer);
    }
    EXPECT_EQ(coordination.MustGiveWay(), c.givesWay);
    EXPECT_EQ(Signalled(coordination.GiveWayEvent()), c.givesWay);
    coordination.End();
    ServeRequests();
    const std::optional<std::vector<uint32_t>> replies = RepliesBefore(ServiceAddr(), ++sequence);
    ASSERT_TRUE(replies);
    EXPECT_FALSE(coordination.MustGiveWay()) << "held back only until the prepare was served";
    StopNode();
  }
}

TEST_F(ReceiveTest, SocketsThatCannotOpenEndTheThreadAtOnce) {
  DRequestThd requests(&m_directory);
  // An address from a range reserved for documentation, which this host doesn't have, so binding
  // the service socket to it fails.
  const DNetAddr foreign = DNetAddr::Inet(6, {198, 51, 100, 77}, 0);
  DReceiveThd receive(DNetAddr::Inet(6, kReceiveTestGroup, 0), foreign, &requests, &m_picks);
  EXPECT_TRUE(receive.ServiceAddress().IsNull());
  // Starting still succeeds; the failure shows in the thread's exit code.
  ASSERT_TRUE(receive.Start());
  platform::ThreadHandle thread = receive.Handle();
  ASSERT_EQ(thread.Wait(10'000), platform::WaitStatus::kSignalled);
  // The exit code says there was no usable socket, while the event below keeps the error that
  // binding gave.
  EXPECT_EQ(ClStatus::FromCode(thread.ExitCode()), WSAENOTSOCK);
  EXPECT_EQ(NewEventStrings(CMEV_SOCKET),
            std::vector<std::vector<std::string>>{{StatusText(WSAEADDRNOTAVAIL).Text()}});
}

TEST_F(ReceiveTest, AfterTheStopTheServiceSocketStillSends) {
  StartNode(true);
  m_receive->Stop();
  platform::ThreadHandle thread = m_receive->Handle();
  // The thread has ended before anything is sent, so the send can't depend on it. The object still
  // exists and keeps the socket open.
  ASSERT_EQ(thread.Wait(10'000), platform::WaitStatus::kSignalled);
  EXPECT_EQ(thread.ExitCode(), 0u);
  DConmanMsg notice = TestMessage(CMMSG_NODE_ADDED, 0, kLocalClid, kCloud);
  EXPECT_EQ(SendMessage(notice, m_peer.Address()), CLSTATUS_SUCCESS);
  DNetAddr from;
  EXPECT_TRUE(m_peer.Receive(kReplyDeadline, &from));
  // The source address shows that the notice left through the service socket and not through one
  // opened for it.
  EXPECT_EQ(from.Form(), ServiceAddr().Form());
}

}  // namespace
}  // namespace testmsg
