// The client engine against a real node's receive and request threads on the loopback interface:
// the anchor found, every read-only operation, and a name list that only fits a grown buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cmclient.h"
#include "platform/host.h"
#include "service/status.h"
#include "tests/messaging/node_fixture.h"

namespace testmsg {
namespace {

class ClientNodeTest : public NodeTest {
 protected:
  // The directory is filled before StartNode, so the node's threads find both entries from their
  // first request on. Member 0 is the one anchor; member 4 bears this computer's own name, which
  // LookupSelf needs to find an entry.
  void SetUp() override {
    NodeTest::SetUp();
    m_directory.Add(FakeDirectory::Entry("PC1", 0, true));
    DNodeFacts self = FakeDirectory::Entry(platform::ComputerName(), 4, false);
    self.SetNetAddr(LoopbackAddr(7317));
    m_directory.Add(self);
    StartNode(true);
  }

  // Multicasts go out by the loopback address alone, so the requests stay on this machine. The
  // sender is null, as for a program that has no clid of its own.
  DConmanClient Client() {
    DConmanClient client(DClid::Null(), kCloudId);
    client.SetGroupAddress(GroupAddr());
    client.SetMulticastInterfaces({LoopbackAddr()});
    return client;
  }
};

TEST_F(ClientNodeTest, FindsTheNodeAndReadsItsDirectory) {
  DConmanClient client = Client();
  DClid anchor;
  DNetAddr anchorAddr;
  ASSERT_EQ(client.FindAnchor(kCloud, &anchor, &anchorAddr), CLSTATUS_SUCCESS);
  // The clid found is that of the node that answered, not of PC1, the entry marked as anchor in
  // the directory.
  EXPECT_EQ(anchor, kLocalClid);
  EXPECT_EQ(anchorAddr.Form(), ServiceAddr().Form());

  DClidList clids;
  uint32_t instance = 0;
  ASSERT_EQ(client.ListAnchors(kCloud, &clids, &instance, &anchorAddr), CLSTATUS_SUCCESS);
  EXPECT_EQ(clids.Size(), 1u);
  EXPECT_EQ(instance, 7u);
  ASSERT_EQ(client.ListClids(kCloud, &clids, &instance, &anchorAddr), CLSTATUS_SUCCESS);
  // Both entries from SetUp are counted, anchor or not, while the anchor list above holds PC1
  // alone.
  EXPECT_EQ(clids.Size(), 2u);

  DNodeFacts facts;
  ASSERT_EQ(client.GetFactsByClid(kCloud, DClid::FromValue(0), &facts, &anchorAddr),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(facts.NodeName(), "PC1");
  // Asked in lower case on purpose: the entry is stored as PC1 and must still be found.
  ASSERT_EQ(client.GetFactsByName(kCloud, "pc1", &facts, &anchorAddr), CLSTATUS_SUCCESS);
  EXPECT_EQ(facts.Clid(), DClid::FromValue(0));
  EXPECT_EQ(facts.DbInstance(), 7u);
}

TEST_F(ClientNodeTest, LookupSelfFindsThisComputersEntry) {
  DConmanClient client = Client();
  DNodeFacts facts;
  DCloudId cloudId;
  DClid responder;
  DNetAddr responderAddr;
  ASSERT_EQ(client.LookupSelf(kCloud, &facts, &cloudId, &responder, &responderAddr),
            CLSTATUS_SUCCESS);
  EXPECT_EQ(facts.Clid(), DClid::FromValue(4));
  EXPECT_EQ(cloudId, kCloudId);
  EXPECT_EQ(responder, kLocalClid);
}

TEST_F(ClientNodeTest, AListOfSixtyFourLongNamesComesWholeInAGrownBuffer) {
  std::vector<std::string> all = {"PC1", platform::ComputerName()};
  // Adds 62 entries, members 5 to 66, named WORKSTATION-105 to WORKSTATION-166. The expected list
  // is in member order, 0, 4, 5 and so on, and the comparison below depends on that order.
  for (int member = 5; all.size() < 64; ++member) {
    all.push_back("WORKSTATION-" + std::to_string(100 + member));
    m_directory.Add(FakeDirectory::Entry(all.back(), member, false));
  }
  DConmanClient client = Client();
  // Left null, so ListNames has to search for the anchor first; that search is one of the two
  // exchanges counted below.
  DNetAddr anchor;
  std::vector<std::string> names;
  uint32_t instance = 0;
  ASSERT_EQ(client.ListNames(kCloud, &names, &instance, &anchor), CLSTATUS_SUCCESS);
  EXPECT_EQ(names, all);
  EXPECT_EQ(client.ExchangeCount(), 2u) << "the anchor was found, then asked";
}

}  // namespace
}  // namespace testmsg
