// Change notices: what an anchor multicasts for a change it commits (received on the loopback
// interface), and how anchors and other nodes apply the notices they hear: the next instance
// applied, one from ahead reported and synchronised, one from behind only reported, the rest
// dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/sockets.h"
#include "cloud/dirent.h"
#include "cloud/xnodedir.h"
#include "common/regkey.h"
#include "messaging/send.h"
#include "node/globals.h"
#include "platform/host.h"
#include "service/addr_form.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"
#include "service/statustext.h"
#include "tests/cloud/nodedir_fixture.h"
#include "tests/messaging/loopback_peer.h"
#include "tests/support/test_nodes.h"
#include "wire/tags.h"

namespace nodedirtest {
namespace {

using Strings = std::vector<std::vector<std::string>>;
using testsupport::FactsText;
using testsupport::TestNode;

// The coordinator that sends the notices: an anchor of the directory, so its display name is known.
const DClid kSender = DClid::FromValue(9);

// Takes the facts by value, so the caller's own copy keeps its instance and can be stamped with
// another number for the next notice.
DNodeFacts WithInstance(DNodeFacts facts, uint32_t instance) {
  facts.SetDbInstance(instance);
  return facts;
}

// Fixture for the receiving side: a node that starts as an anchor at instance 5, so 6 is the one
// number a notice can carry and be applied. Tests put notices straight into the store, without a
// socket, and judge the result by the registry, the engine, the reported events and the
// synchronisation requests counted in m_sync.
class NoticeTest : public NodeDirTest {
 protected:
  void SetUp() override {
    NodeDirTest::SetUp();
    // An ASSERT that fails in the base SetUp only returns from that function, so without this
    // check the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Member number 9 gives this entry the clid of kSender, which is how an anchor's events can
    // say NODEZ instead of 0.9. The entry goes to the registry alone; the engine does not learn of
    // it here.
    ASSERT_EQ(WriteEntry(TestNode("NODEZ", 9, true), true), CLSTATUS_SUCCESS);
    StoreInstance(5);
  }

  // The instance travels inside the node facts, not as an element of its own, so it is stamped on
  // them before the notice is built.
  void Apply(uint16_t tag, const DNodeFacts& facts, uint32_t instance) {
    DConmanMsg notice = ReceivedNotice(tag, kSender, WithInstance(facts, instance));
    m_store->ApplyUpdateNotice(notice);
  }
};

// Three notices in unbroken sequence, 6, 7 and 8, take one node through its whole life. Each is
// applied only because the one before it moved the instance on by one.
TEST_F(NoticeTest, AnAnchorAppliesTheNextInstanceToItsRegistryAndItsEngine) {
  const DNodeFacts b = TestNode("NODEB", 1, false);
  Apply(CMMSG_NODE_ADDED, b, 6);
  DNodeFacts read;
  ASSERT_EQ(ReadEntry("NODEB", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(FactsText(read), FactsText(b));
  ASSERT_TRUE(EngineEntry(b.Clid()));
  EXPECT_EQ(FactsText(*EngineEntry(b.Clid())), FactsText(b));
  EXPECT_EQ(StoredInstance(), 6u);
  EXPECT_EQ(EngineInstance(), 6u);
  EXPECT_EQ(EventStrings(CMEV_UPD_ADDOK),
            (Strings{{"NODEB", "0.1", b.PermaClid().ToText(), b.NetAddr().ToText(), "NODEZ"}}));

  // Only the address differs. Name and clid stay the same, so the registry lookup by name and the
  // engine lookup by clid both still find the entry.
  DNodeFacts moved = b;
  moved.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, 9}, 7317));
  Apply(CMMSG_NODE_CHANGED, moved, 7);
  ASSERT_EQ(ReadEntry("NODEB", &read), CLSTATUS_SUCCESS);
  EXPECT_EQ(read.NetAddr(), moved.NetAddr());
  EXPECT_EQ(EngineEntry(b.Clid())->NetAddr(), moved.NetAddr());
  EXPECT_EQ(EventStrings(CMEV_UPD_CHGOK), (Strings{{"NODEB", "NODEZ"}}));

  Apply(CMMSG_NODE_REMOVED, moved, 8);
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
  EXPECT_FALSE(EngineEntry(b.Clid()));
  EXPECT_EQ(EventStrings(CMEV_UPD_REMOK), (Strings{{"NODEB", "NODEZ"}}));
  EXPECT_EQ(StoredInstance(), 8u);
  EXPECT_EQ(EngineInstance(), 8u);
  EXPECT_EQ(m_sync.Count(), 0);
  EXPECT_TRUE(EventStrings(CMEV_UNEXPINST).empty());
}

TEST_F(NoticeTest, ANodeWithoutADirectoryTellsOnlyItsEngine) {
  BecomeNonAnchor();
  {
    // The inner scope gives the lock back before the first notice is applied.
    HeldLock lock(*m_store);
    ASSERT_TRUE(m_store->SetInstance(5));
  }
  const DNodeFacts b = TestNode("NODEB", 1, false);
  DNodeFacts c = TestNode("NODEC", 2, true);
  Apply(CMMSG_NODE_ADDED, b, 6);
  Apply(CMMSG_NODE_ADDED, c, 7);
  c.SetVotes(4);
  Apply(CMMSG_NODE_CHANGED, c, 8);
  // NODEZ is missing from the list because SetUp wrote it to the registry only; the engine holds
  // just what the two notices added.
  EXPECT_EQ(EngineClids(), (std::vector<DClid>{b.Clid(), c.Clid()}));
  EXPECT_EQ(EngineEntry(c.Clid())->Votes(), 4u);
  EXPECT_EQ(m_store->CurrentInstance(), 8u);
  EXPECT_EQ(EngineInstance(), 8u);
  EXPECT_EQ(StoredInstance(), 5u) << "the registry is not the directory of a non-anchor";
  DNodeFacts read;
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
  EXPECT_TRUE(EventStrings(CMEV_UPD_ADDOK).empty());
  EXPECT_EQ(m_sync.Count(), 0);
}

// The anchor is at 5 and expects 6.
TEST_F(NoticeTest, ANoticeOutOfStepIsReportedAndOneFromAheadStartsASynchronisation) {
  struct Case {
    uint32_t received;
    bool synchronise;
  };
  // Ahead or behind is judged by the 32-bit distance from the expected 6, wrap included. 7 is 1
  // ahead, and 0x80000005 is 0x7FFFFFFF ahead, the furthest that still counts as ahead. One more,
  // 0x80000006, is half the number range away and counts as behind, like 5 and 4.
  const Case cases[] = {{7, true}, {0x80000005, true}, {5, false}, {4, false}, {0x80000006, false}};
  const DNodeFacts b = TestNode("NODEB", 1, false);
  int syncs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    Apply(CMMSG_NODE_ADDED, b, c.received);
    // Events pile up over the loop, so only the last is compared. The expected number stays 6 in
    // every round because no case is applied; if one were, the rounds after it would report
    // another number.
    EXPECT_EQ(EventStrings(CMEV_UNEXPINST).back(),
              (std::vector<std::string>{"NODEZ", std::to_string(c.received), "6"}));
    if (c.synchronise) ++syncs;
    EXPECT_EQ(m_sync.Count(), syncs);
  }
  EXPECT_EQ(m_sync.LastTarget(), 0u) << "the target is whatever the anchor has";
  DNodeFacts read;
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
  EXPECT_FALSE(EngineEntry(b.Clid()));
  EXPECT_EQ(StoredInstance(), 5u);
}

// A stored 0 means the directory was emptied to be filled again: no notice can follow it.
TEST_F(NoticeTest, AnAnchorWithoutAnInstanceSynchronisesOnAnyNotice) {
  StoreInstance(0);
  m_store = std::make_unique<DExtNodeDir>(m_vif);
  // The store was just replaced, and the new one knows no requester until it is given one; without
  // this the count below would stay 0.
  m_store->SetSyncRequester(&m_sync);
  Apply(CMMSG_NODE_ADDED, TestNode("NODEB", 1, false), 1);
  // Notice 1 would be the next after 0 by plain counting, yet it is not applied: the event names 0
  // as the expected instance and the stored 0 stays.
  EXPECT_EQ(EventStrings(CMEV_UNEXPINST), (Strings{{"NODEZ", "1", "0"}}));
  EXPECT_EQ(m_sync.Count(), 1);
  EXPECT_EQ(StoredInstance(), 0u);
}

// The engine hears the change even when the registry refused it; the instance stays.
TEST_F(NoticeTest, ARefusedRegistryStepIsReportedAndKeepsTheInstance) {
  // The name NODEB is already taken in the registry by member 3, so adding it as member 1 is
  // refused there, while the engine takes the entry under its clid.
  ASSERT_EQ(WriteEntry(TestNode("NODEB", 3, false), true), CLSTATUS_SUCCESS);
  const DNodeFacts b = TestNode("NODEB", 1, false);
  Apply(CMMSG_NODE_ADDED, b, 6);
  EXPECT_EQ(EventStrings(CMEV_UPD_ADDFAIL),
            (Strings{{StatusText(CLSTATUS_ALREADYMEMBER).Text(), "NODEB", "NODEZ"}}));
  EXPECT_TRUE(EngineEntry(b.Clid()));
  EXPECT_EQ(StoredInstance(), 5u);

  // Number 6 is used again on purpose: the refused addition did not consume it, so this removal is
  // still in step and fails only because NODEQ is no member.
  Apply(CMMSG_NODE_REMOVED, TestNode("NODEQ", 4, false), 6);
  EXPECT_EQ(EventStrings(CMEV_UPD_REMFAIL),
            (Strings{{StatusText(CLSTATUS_NOTMEMBER).Text(), "NODEQ", "NODEZ"}}));
  EXPECT_EQ(StoredInstance(), 5u);
}

// Notices come from the network and can be spoofed: none grows a directory past the size of a
// cloud, neither an anchor's registry (which the engine follows) nor the engine's copy of a node
// without a directory. The refusal is reported and the instance stays.
TEST_F(NoticeTest, ANodeAddedToAFullDirectoryIsRefused) {
  const DNodeFacts b = TestNode("NODEB", 1, false);
  // The anchor pass has to come first, since nothing in the loop turns the node back into an
  // anchor.
  for (bool anchor : {true, false}) {
    SCOPED_TRACE(anchor ? "anchor" : "non-anchor");
    if (!anchor) {
      BecomeNonAnchor();
      HeldLock lock(*m_store);
      ASSERT_TRUE(m_store->SetInstance(5));
    }
    // NODEZ and 63 nodes whose members take no number of the group.
    for (int i = 0; i + 1 < DClid::GROUP_SIZE; ++i) {
      // The loop makes 63 nodes, numbered 100 to 162, which with NODEZ fill all 64 places. An
      // anchor's are written to the registry, a non-anchor's go to the engine, because that is the
      // copy whose size counts for each.
      const DNodeFacts x = TestNode(std::string("X").append(std::to_string(i)), 100 + i, false);
      ASSERT_EQ(anchor ? WriteEntry(x, true) : m_vif.JNodeDirAdd(x), CLSTATUS_SUCCESS);
    }
    if (!anchor) {
      // NODEZ is so far only in the registry, so the engine needs it as its 64th entry.
      ASSERT_EQ(m_vif.JNodeDirAdd(TestNode("NODEZ", 9, true)), CLSTATUS_SUCCESS);
    }
    const std::vector<DClid> engineBefore = EngineClids();
    Apply(CMMSG_NODE_ADDED, b, 6);
    DNodeFacts read;
    EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
    EXPECT_FALSE(EngineEntry(b.Clid()));
    EXPECT_EQ(EngineClids(), engineBefore);
    EXPECT_EQ(m_store->CurrentInstance(), 5u);
    // A non-anchor reports the sender by clid, 0.9, even though the registry still holds an entry
    // for NODEZ.
    EXPECT_EQ(EventStrings(CMEV_UPD_ADDFAIL).back(),
              (std::vector<std::string>{StatusText(CLSTATUS_DIRFULL).Text(), "NODEB", anchor ? "NODEZ" : "0.9"}));
  }
  EXPECT_EQ(EventStrings(CMEV_UPD_ADDFAIL).size(), 2u);
}

TEST_F(NoticeTest, NoticesThatCannotBeAppliedAreDropped) {
  const DNodeFacts b = TestNode("NODEB", 1, false);
  // Another program holds the directory.
  {
    CLRegKey lock("NodeDirectoryLock", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_CREATE);
    ASSERT_TRUE(lock.WriteString("Owner", "trevel"));
    ASSERT_TRUE(lock.WriteString("FromNode", platform::ComputerName().c_str()));
  }
  Apply(CMMSG_NODE_ADDED, b, 6);
  // Frees the directory for the rest of the test; otherwise the notices below would be dropped
  // because of the lock and not for their own faults.
  EXPECT_EQ(DNodeDirLock().Release(), CLSTATUS_SUCCESS);
  // No instance, no facts, or not a notice.
  Apply(CMMSG_NODE_ADDED, b, 0);
  // A well-formed message that carries only the cloud name. It must pass validation below, so that
  // the missing facts are what gets it dropped.
  DConmanMsg cut = DConmanMsg::Transmit(kNoticeCapacity, CMMSG_NODE_ADDED, kSender, 0);
  ASSERT_TRUE(cut.AppendString(ELEM_CLOUD_NAME, kCloud));
  const std::span<const uint8_t> bytes = cut.Finish();
  DConmanMsg received = DConmanMsg::Receive(kNoticeCapacity);
  std::copy(bytes.begin(), bytes.end(), received.ReceiveBuffer().begin());
  ASSERT_TRUE(received.ValidateReceivedMessage(bytes.size()));
  m_store->ApplyUpdateNotice(received);
  // Facts and instance are both in order here; only the tag is wrong.
  Apply(CMMSG_FIND_ANCHOR, b, 6);

  DNodeFacts read;
  EXPECT_EQ(ReadEntry("NODEB", &read), CLSTATUS_UNKNOWN_NODE);
  EXPECT_FALSE(EngineEntry(b.Clid()));
  EXPECT_EQ(StoredInstance(), 5u);
  // These drops are silent, unlike a notice out of step: no event and no synchronisation.
  EXPECT_TRUE(EventStrings(CMEV_UNEXPINST).empty());
  EXPECT_TRUE(EventStrings(CMEV_UPD_ADDFAIL).empty());
  EXPECT_EQ(m_sync.Count(), 0);

  Apply(CMMSG_NODE_ADDED, b, 6);
  EXPECT_EQ(StoredInstance(), 6u) << "the same notice applies once the directory is free";
}

// ---- Sending ----

// A group of this test's own on the loopback interface: the notices never leave the host.
constexpr Ipv4Bytes kNoticeTestGroup = {239, 255, 73, 61};

// Fixture for the sending side: a listener joins the test's group, the registry names that group
// as the multicast address, and the node's service socket is opened on loopback.
class NoticeSendTest : public NoticeTest {
 protected:
  void SetUp() override {
    NoticeTest::SetUp();
    if (HasFatalFailure()) return;
    // Port 0 leaves the choice of port to the system, so the listener must exist before its real
    // port can be written to the registry.
    m_listener = std::make_unique<testmsg::LoopbackPeer>(DNetAddr::Inet(6, kNoticeTestGroup, 0));
    const AddrForm group = MakeInetAddrForm(6, kNoticeTestGroup, m_listener->Address().Port());
    CLRegKey params(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    ASSERT_TRUE(params.WriteBinary("MulticastAddress", group.data(), group.size()));
    m_service = OpenServiceSocket(testmsg::LoopbackAddr());
    ASSERT_TRUE(m_service);
    SetServiceSocket(m_service.Get());
  }
  void TearDown() override {
    // The global holds only the bare descriptor, which m_service owns and closes when the fixture
    // is destroyed, after TearDown. Clearing it first keeps a closed descriptor from staying
    // published.
    SetServiceSocket(-1);
    NoticeTest::TearDown();
  }

  std::unique_ptr<testmsg::LoopbackPeer> m_listener;
  platform::UniqueFd m_service;
};

TEST_F(NoticeSendTest, AnAnchorsCommittedChangeGoesToTheCloudsGroup) {
  HeldLock lock(*m_store);
  DNodeFacts b = TestNode("NODEB", 1, false);
  ASSERT_EQ(m_store->AddNode(&b), CLSTATUS_SUCCESS);
  std::optional<DConmanMsg> notice = m_listener->Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->MessageTag(), CMMSG_NODE_ADDED);
  DClid sender;
  ASSERT_TRUE(notice->GetClid(true, ELEM_SENDER, &sender));
  EXPECT_EQ(sender, g_localFacts.Clid());
  uint32_t sequence;
  EXPECT_FALSE(notice->GetU32(true, ELEM_SEQUENCE, &sequence)) << "a notice is no request";
  std::string cloud;
  ASSERT_TRUE(notice->GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &cloud));
  EXPECT_EQ(cloud, kCloud);
  DCloudId id;
  ASSERT_TRUE(notice->GetCloudId(true, ELEM_CLOUD_ID, &id));
  EXPECT_EQ(id, kCloudId);
  DNodeFacts facts;
  ASSERT_TRUE(notice->GetFacts(true, ELEM_NODE_FACTS, &facts));
  EXPECT_EQ(FactsText(facts), FactsText(b));
  // The notice carries the instance the change produced, 5 + 1, not the one it started from.
  EXPECT_EQ(facts.DbInstance(), 6u);

  // A non-anchor sends nothing: the next datagram is the removal that follows.
  BecomeNonAnchor();
  // Success here does not mean that something was sent. The proof is the order of datagrams: a
  // notice sent by this call would arrive before the removal and show the tag of a change.
  EXPECT_EQ(m_store->SendUpdateNotice(CMMSG_NODE_CHANGED, b), CLSTATUS_SUCCESS);
  // Makes this node an anchor again, so that the removal is announced.
  testsupport::PublishLocalFacts(TestNode("NODEA", 0, true));
  ASSERT_EQ(m_store->RemoveNode("NODEB"), CLSTATUS_SUCCESS);
  notice = m_listener->Receive();
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->MessageTag(), CMMSG_NODE_REMOVED);
  ASSERT_TRUE(notice->GetFacts(true, ELEM_NODE_FACTS, &facts));
  EXPECT_EQ(facts.NodeName(), "NODEB");
  // The addition took 6 and the removal takes 7, so the call made as a non-anchor used up no
  // number.
  EXPECT_EQ(facts.DbInstance(), 7u);
}

}  // namespace
}  // namespace nodedirtest
