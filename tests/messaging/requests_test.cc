// The read-only answers of an idle node through its real sockets: the standard reply, each
// request with a known and an unknown node, the lists, and a name list cut to the requester's
// buffer.
#include "messaging/requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/globals.h"
#include "service/status.h"
#include "tests/messaging/node_fixture.h"

namespace testmsg {
namespace {

// Three entries in a fixed order, which the list tests compare: PC1 (0) and PC3 (3) are anchors,
// PC2 (2) is not. Identifier 1 is left out because it belongs to the node under test.
class RequestsTest : public NodeTest {
 protected:
  void SetUp() override {
    // Goes first: it publishes the identity that StartNode then updates with the role.
    NodeTest::SetUp();
    m_directory.Add(FakeDirectory::Entry("PC1", 0, true));
    m_directory.Add(FakeDirectory::Entry("PC2", 2, false));
    m_directory.Add(FakeDirectory::Entry("PC3", 3, true));
    StartNode(true);
  }

  // Sends `request`, then a marker: true when `request` got no reply of its own.
  bool Unanswered(DConmanMsg& request, uint32_t marker) {
    // Also false when the marker gets no reply, so a node that has stopped answering isn't
    // mistaken for one that ignored the request.
    m_peer.Send(request, ServiceAddr());
    const auto replies = RepliesBefore(ServiceAddr(), marker);
    return replies && replies->empty();
  }
};

// A reply without facts fails the expectation but still returns empty facts, so the caller's
// comparisons run and fail too.
DNodeFacts FactsOf(DConmanMsg& reply) {
  DNodeFacts facts;
  EXPECT_TRUE(reply.GetFacts(true, ELEM_NODE_FACTS, &facts));
  return facts;
}

// The instance is a separate argument because FakeDirectory::Entry sets none; the expected value
// is the directory's instance at the time of the answer.
void ExpectSameEntry(const DNodeFacts& got, const DNodeFacts& want, uint32_t instance) {
  EXPECT_EQ(got.NodeName(), want.NodeName());
  EXPECT_EQ(got.Clid(), want.Clid());
  EXPECT_EQ(got.PermaClid(), want.PermaClid());
  EXPECT_EQ(got.NetAddr().Form(), want.NetAddr().Form());
  EXPECT_EQ(got.IsAnchor(), want.IsAnchor());
  EXPECT_EQ(got.DbInstance(), instance);
}

TEST_F(RequestsTest, TheStandardReplyEchoesTheSequenceAndComesFromTheServiceSocket) {
  DConmanMsg request = Request(CMMSG_FIND_ANCHOR, 77);
  request.AppendU16(ELEM_BUFFER_SIZE, 1500);
  m_peer.Send(request, ServiceAddr());
  DNetAddr from;
  std::optional<DConmanMsg> reply = m_peer.Receive(kReplyDeadline, &from);
  ASSERT_TRUE(reply);
  EXPECT_EQ(from.Form(), ServiceAddr().Form());
  EXPECT_EQ(reply->MessageTag(), ReplyTag(CMMSG_FIND_ANCHOR));
  // The exact size would give away an element added to the reply or left out of it.
  EXPECT_EQ(reply->Bytes().size(), 54u);
  // Starts at 1 so that the 0 expected below has to come from the reply. The request's 1500 is not
  // echoed.
  uint16_t version = 0, bufferSize = 1;
  uint32_t instance = 0;
  DClid sender;
  std::string cloud;
  EXPECT_TRUE(reply->GetU16(true, ELEM_VERSION, &version));
  EXPECT_EQ(version, 0x0103);
  EXPECT_TRUE(reply->GetClid(true, ELEM_SENDER, &sender));
  EXPECT_EQ(sender, kLocalClid);
  EXPECT_EQ(SequenceOf(*reply), 77u);
  EXPECT_TRUE(reply->GetString(true, ELEM_CLOUD_NAME, 30, &cloud));
  EXPECT_EQ(cloud, kCloud);
  EXPECT_TRUE(reply->GetU32(true, ELEM_DIR_INSTANCE, &instance));
  EXPECT_EQ(instance, 7u);
  EXPECT_TRUE(reply->GetU16(true, ELEM_BUFFER_SIZE, &bufferSize));
  EXPECT_EQ(bufferSize, 0);
}

TEST_F(RequestsTest, ARequestWithoutASequenceGetsAReplyWithout) {
  DConmanMsg request = Request(CMMSG_FIND_ANCHOR, 0);
  std::optional<DConmanMsg> reply = Ask(request);
  ASSERT_TRUE(reply);
  uint32_t sequence = 0;
  // Looks for the element itself, since SequenceOf gives 0 both for a missing sequence and for one
  // that is 0.
  EXPECT_FALSE(reply->GetU32(true, ELEM_SEQUENCE, &sequence));
}

TEST_F(RequestsTest, LookupSelfReturnsTheEntryTheAddressSeenAndTheCloudIdentifier) {
  // Set after the node has started and different from the default 7, so a value remembered from
  // the start would fail the comparison.
  m_directory.SetInstance(12);
  DConmanMsg request = Request(CMMSG_LOOKUP_SELF, 1);
  // In lower case on purpose: the lookup compares computer names without regard to case and the
  // reply has the directory's spelling.
  request.AppendString(ELEM_NODE_NAME, "pc2");
  std::optional<DConmanMsg> reply = Ask(request);
  ASSERT_TRUE(reply);
  ExpectSameEntry(FactsOf(*reply), FakeDirectory::Entry("PC2", 2, false), 12);
  DNetAddr seen;
  ASSERT_TRUE(reply->GetAddress(true, ELEM_ADDRESS, &seen));
  EXPECT_EQ(seen.Form(), m_peer.Address().Form());
  DCloudId cloudId;
  ASSERT_TRUE(reply->GetCloudId(true, ELEM_CLOUD_ID, &cloudId));
  EXPECT_EQ(cloudId, kCloudId);
}

TEST_F(RequestsTest, GetFactsFindsByIdentifierBeforeName) {
  DConmanMsg byName = Request(CMMSG_GET_FACTS, 1);
  byName.AppendString(ELEM_NODE_NAME, "PC3");
  std::optional<DConmanMsg> reply = Ask(byName);
  ASSERT_TRUE(reply);
  ExpectSameEntry(FactsOf(*reply), FakeDirectory::Entry("PC3", 3, true), 7);

  // Identifier and name point at different entries, so the reply shows which was used: PC2 for
  // identifier 2, although the name says PC3.
  DConmanMsg both = Request(CMMSG_GET_FACTS, 2);
  both.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(2));
  both.AppendString(ELEM_NODE_NAME, "PC3");
  reply = Ask(both);
  ASSERT_TRUE(reply);
  ExpectSameEntry(FactsOf(*reply), FakeDirectory::Entry("PC2", 2, false), 7);
}

// The unknown identifier 9 comes with the known name PC1: an identifier that isn't found must not
// fall back to the name. Markers run from 101 to 105, clear of the sequence 1 each request
// carries.
TEST_F(RequestsTest, UnknownNodesAndMissingNamesGetNoReply) {
  struct Case {
    const char* what;
    uint16_t tag;
    const char* name;
    std::optional<uint32_t> clid;
  };
  const Case cases[] = {
      {"lookup of an unknown name", CMMSG_LOOKUP_SELF, "PC9", std::nullopt},
      {"lookup without a name", CMMSG_LOOKUP_SELF, nullptr, std::nullopt},
      {"facts of an unknown name", CMMSG_GET_FACTS, "PC9", std::nullopt},
      {"facts of an unknown identifier", CMMSG_GET_FACTS, "PC1", 9},
      {"facts of nobody", CMMSG_GET_FACTS, nullptr, std::nullopt},
  };
  uint32_t marker = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DConmanMsg request = Request(c.tag, 1);
    if (c.clid) request.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(*c.clid));
    if (c.name) request.AppendString(ELEM_NODE_NAME, c.name);
    EXPECT_TRUE(Unanswered(request, ++marker));
  }
}

std::vector<std::string> NamesIn(DConmanMsg& reply) {
  std::vector<std::string> names;
  std::string name;
  // `first` starts the search at the beginning, and later calls go on from the last name found. 15
  // is the longest computer name accepted.
  for (bool first = true; reply.GetString(first, ELEM_NODE_NAME, 15, &name); first = false) {
    names.push_back(name);
  }
  return names;
}

TEST_F(RequestsTest, ListsFollowTheDirectoryOrder) {
  DConmanMsg clids = Request(CMMSG_LIST_CLIDS, 1);
  std::optional<DConmanMsg> reply = Ask(clids);
  ASSERT_TRUE(reply);
  DClidList list;
  ASSERT_TRUE(reply->GetClids(true, ELEM_CLID_LIST, &list));
  EXPECT_EQ(std::vector<DClid>(list.begin(), list.end()),
            (std::vector<DClid>{DClid::FromValue(0), DClid::FromValue(2), DClid::FromValue(3)}));

  DConmanMsg anchors = Request(CMMSG_LIST_ANCHORS, 2);
  reply = Ask(anchors);
  ASSERT_TRUE(reply);
  // Emptied so that identifiers from the previous reply can't pass for this one's.
  list.Clear();
  ASSERT_TRUE(reply->GetClids(true, ELEM_CLID_LIST, &list));
  EXPECT_EQ(std::vector<DClid>(list.begin(), list.end()),
            (std::vector<DClid>{DClid::FromValue(0), DClid::FromValue(3)}));

  DConmanMsg names = Request(CMMSG_LIST_NAMES, 3);
  reply = Ask(names);
  ASSERT_TRUE(reply);
  EXPECT_EQ(NamesIn(*reply), (std::vector<std::string>{"PC1", "PC2", "PC3"}));
}

// A walk that stopped at the entry it could not read (the second) saw part of the directory: each
// list is answered with that read's status and no list at all.
TEST_F(RequestsTest, AListOfPartOfTheDirectoryIsNeverSent) {
  // PC1 is visited and the walk fails at PC2, so the node already has part of a list, which it
  // must discard.
  m_directory.BreakWalks(1, CLSTATUS_ILLEGALDIRENT);
  const uint16_t tags[] = {CMMSG_LIST_NAMES, CMMSG_LIST_CLIDS, CMMSG_LIST_ANCHORS};
  uint32_t sequence = 1;
  for (uint16_t tag : tags) {
    SCOPED_TRACE(tag);
    DConmanMsg request = Request(tag, sequence++);
    std::optional<DConmanMsg> reply = Ask(request);
    ASSERT_TRUE(reply);
    uint32_t status = 0;
    EXPECT_TRUE(reply->GetU32(true, ELEM_STATUS, &status));
    EXPECT_EQ(ClStatus::FromCode(status), CLSTATUS_ILLEGALDIRENT);
    EXPECT_TRUE(NamesIn(*reply).empty());
    DClidList list;
    EXPECT_FALSE(reply->GetClids(true, ELEM_CLID_LIST, &list));
  }
}

TEST_F(RequestsTest, ANameListThatDoesNotFitSaysHowMuchItNeeds) {
  std::vector<std::string> all = {"PC1", "PC2", "PC3"};
  for (int member = 4; member < 64; ++member) {
    // "WORKSTATION-" has 12 characters and the numbers 104 to 163 add three, so the 60 names take
    // the same space in a reply.
    all.push_back("WORKSTATION-" + std::to_string(100 + member));  // 15 characters
    m_directory.Add(FakeDirectory::Entry(all.back(), member, false));
  }
  DConmanMsg request = Request(CMMSG_LIST_NAMES, 1);
  request.AppendU16(ELEM_BUFFER_SIZE, 1024);
  std::optional<DConmanMsg> reply = Ask(request);
  ASSERT_TRUE(reply);
  const std::vector<std::string> names = NamesIn(*reply);
  ASSERT_LT(names.size(), all.size());
  // The names sent are the first ones in directory order, with no gaps.
  EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + names.size()));
  uint16_t needed = 0;
  ASSERT_TRUE(reply->GetU16(true, ELEM_BUFFER_SIZE, &needed));
  // A name of 15 characters takes 34 bytes: 30 for the text at two bytes a character and 4 for the
  // element's header. With 30 of the 63 names sent, 33 are left out and the reply asks for 1024 +
  // 34 * 33 = 2146. The sum holds because the three short names come first and are not among those
  // left out.
  EXPECT_EQ(needed, 1024 + 34 * (all.size() - names.size()));
}

}  // namespace
}  // namespace testmsg
