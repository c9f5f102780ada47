// The cloud and node interfaces of the product API object against a scripted anchor on the
// loopback interface, reached the way the object reaches a real one: from the node's configured
// interface (127.0.0.1) to its configured group (a test group).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/regkey.h"
#include "node/nodefacts.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "service/status.h"
#include "standins/trevelapi/trevelapi.h"
#include "tests/messaging/scripted_responder.h"
#include "tests/support/machine_root.h"
#include "wire/reply.h"

namespace trevelapi {
namespace {

using testmsg::Datagram;
using testmsg::ScriptedResponder;
using testmsg::StandardReplyTo;

// Runs the cloud and node objects against a scripted responder that lists three members, gives
// facts for just one of them, and records the requests it gets. The fixture builds the responder
// first, SetUp then stores its group and the loopback address in the registry, and the tests
// create their API object after that. Enumeration tests carry a cursor from call to call and count
// the listings that reached the anchor, which shows when a call is answered from an earlier
// listing. The anchor, 2, is itself the first member.
const DClid kAnchor = DClid::FromValue(2);
const std::vector<DClid> kMembers = {DClid::FromValue(2), DClid::FromValue(5),
                                     DClid::FromValue(0x0103)};

// The interfaces carry member ids as signed 32-bit integers, so expected values are converted the
// same way.
int32_t AsInt(DClid clid) { return static_cast<int32_t>(clid.Value()); }

// An anchor of the cloud "Sales" with kMembers; `listStatus` non-zero refuses every listing.
class AnchorTest : public testing::Test {
 protected:
  // The status is captured by value because the handler is still called after the constructor's
  // parameter is gone.
  explicit AnchorTest(uint32_t listStatus = 0)
      : m_responder([listStatus](DConmanMsg& request) { return Answer(request, listStatus); }) {}

  // The registry is cleared first so that values stored by an earlier test, such as a cloud name,
  // cannot decide the outcome. The group can be read here because the responder is already
  // constructed.
  void SetUp() override {
    testsupport::ClearRegistry();
    const AddrForm local = testmsg::LoopbackAddr().Form();
    testsupport::StoreConmanParam("LocalAddress", platform::kRegBinary, local.data(),
                                  static_cast<uint32_t>(local.size()));
    const AddrForm group = m_responder.Group().Form();
    testsupport::StoreConmanParam("MulticastAddress", platform::kRegBinary, group.data(),
                                  static_cast<uint32_t>(group.size()));
  }

  // Gives one datagram per request. A refused listing carries the members as well as the status,
  // so a client that overlooked the status would return members and fail the test. A facts request
  // for a target other than kMembers[1] gets the standard reply with no facts in it.
  static std::vector<std::vector<uint8_t>> Answer(DConmanMsg& request, uint32_t listStatus) {
    DConmanMsg reply = StandardReplyTo(request, kAnchor);
    if (request.MessageTag() == CMMSG_LIST_CLIDS) {
      if (listStatus != 0) reply.AppendU32(ELEM_STATUS, listStatus);
      AppendClidList(&reply, kMembers);
    } else if (request.MessageTag() == CMMSG_GET_FACTS) {
      DClid target;
      if (request.GetClid(true, ELEM_TARGET_CLID, &target) && target == kMembers[1]) {
        reply.AppendFacts(ELEM_NODE_FACTS, FactsOfMember());
      }
    }
    return {Datagram(reply)};
  }

  static DNodeFacts FactsOfMember() {
    DNodeFacts facts;
    facts.SetNodeName("PC5");
    facts.SetClid(kMembers[1]);
    facts.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, 5}, 7317));
    return facts;
  }

  // Goes through all recorded requests on each call, so the count is a running total for the test
  // and not the number since the last look.
  size_t Listings() {
    size_t count = 0;
    for (const std::vector<uint8_t>& bytes : m_responder.Requests()) {
      count += testmsg::Readable(bytes).MessageTag() == CMMSG_LIST_CLIDS ? 1 : 0;
    }
    return count;
  }

  // Enumerates as the diagnostics server does: one member a call from cursor -1 until a call
  // gives anything but S_OK with count 1.
  std::vector<int32_t> EnumerateOneByOne(ICLCloud& cloud, HRESULT* last) {
    std::vector<int32_t> seen;
    int32_t cursor = ICLCloud::kCursorStart;
    for (;;) {
      int32_t count = 1;
      int32_t clid = 0;
      *last = cloud.EnumerateMembers("Sales", 1, &count, {&clid, 1}, &cursor);
      // The result of the call that ended the loop is left in `last`, which lets a test tell a
      // normal end, S_FALSE, from a failure.
      if (*last != com::S_OK || count != 1) return seen;
      seen.push_back(clid);
    }
  }

  ScriptedResponder m_responder;
};

TEST_F(AnchorTest, MembersComeOneByOneFromOneListingThenTheEnumerationEnds) {
  std::unique_ptr<ICLCloud> cloud = CreateCloudApi();
  HRESULT last = com::E_FAIL;
  EXPECT_EQ(EnumerateOneByOne(*cloud, &last),
            (std::vector<int32_t>{AsInt(kMembers[0]), AsInt(kMembers[1]), AsInt(kMembers[2])}));
  EXPECT_EQ(last, com::S_FALSE);
  // Four calls were made, three for members and one that found the end, yet the anchor was asked
  // once.
  EXPECT_EQ(Listings(), 1u);
  EnumerateOneByOne(*cloud, &last);
  EXPECT_EQ(Listings(), 2u) << "a cursor back at the start lists the cloud again";
}

TEST_F(AnchorTest, SeveralMembersACallFillTheArrayAndMoveTheCursorPastThem) {
  std::unique_ptr<ICLCloud> cloud = CreateCloudApi();
  int32_t cursor = ICLCloud::kCursorStart;
  int32_t count = 0;
  int32_t clids[2] = {0, 0};
  ASSERT_EQ(cloud->EnumerateMembers("Sales", 2, &count, clids, &cursor), com::S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(clids[1], AsInt(kMembers[1]));
  // The cursor is the index of the last member handed out: from -1, two members move it to 1, and
  // the next call begins at index 2.
  EXPECT_EQ(cursor, 1);
  // A call that can fill only part of the array still succeeds and reports the smaller count. The
  // end is told by the call after it, with a count of 0.
  ASSERT_EQ(cloud->EnumerateMembers("Sales", 2, &count, clids, &cursor), com::S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(clids[0], AsInt(kMembers[2]));
  EXPECT_EQ(cloud->EnumerateMembers("Sales", 2, &count, clids, &cursor), com::S_FALSE);
  EXPECT_EQ(count, 0);
}

TEST_F(AnchorTest, EnumerationArgumentsOutsideTheContractAreRefused) {
  std::unique_ptr<ICLCloud> cloud = CreateCloudApi();
  int32_t clid = 0;
  struct Case {
    const char* what;
    int32_t requested;
    size_t arraySize;
    int32_t cursor;
  } const cases[] = {
      {"nothing requested", 0, 1, -1},
      {"more requested than the array holds", 2, 1, -1},
      {"a cursor before the start", 1, 1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count starts at 7 so that a refusal which left it untouched would be noticed.
    int32_t count = 7;
    int32_t cursor = c.cursor;
    EXPECT_EQ(cloud->EnumerateMembers("Sales", c.requested, &count, {&clid, c.arraySize}, &cursor),
              com::E_INVALIDARG);
    EXPECT_EQ(count, 0);
  }
  int32_t cursor = -1;
  EXPECT_EQ(cloud->EnumerateMembers("Sales", 1, nullptr, {&clid, 1}, &cursor), com::E_POINTER);
  // None of the refused calls got as far as asking the anchor.
  EXPECT_EQ(Listings(), 0u);
}

// TEST_F builds its fixture without arguments, so a refusing anchor needs a class of its own to
// hand the status to the base constructor.
class RefusingAnchorTest : public AnchorTest {
 protected:
  RefusingAnchorTest() : AnchorTest(CLSTATUS_ILLEGALDIRENT.Code()) {}
};

TEST_F(RefusingAnchorTest, AListingRefusedByTheAnchorFailsWithItsStatus) {
  std::unique_ptr<ICLCloud> cloud = CreateCloudApi();
  // Starts as S_OK so that the failure can only come from the call.
  HRESULT last = com::S_OK;
  EXPECT_TRUE(EnumerateOneByOne(*cloud, &last).empty());
  EXPECT_EQ(last, com::MakeHresult(CLSTATUS_ILLEGALDIRENT.Code()));
}

TEST_F(AnchorTest, NodeInformationNamesTheMembersHost) {
  std::unique_ptr<ICLNode> node = CreateNodeApi();
  NodeInfo info;
  ASSERT_EQ(node->GetNodeInfo("Sales", AsInt(kMembers[1]), &info), com::S_OK);
  EXPECT_EQ(info.hostName, "PC5");
  EXPECT_EQ(info.address, FactsOfMember().NetAddr().ToText());
  EXPECT_EQ(info.clid, kMembers[1].ToText());
  EXPECT_FALSE(info.anchor);
  // The anchor does answer for this member, but without facts, and that has to count as a failure.
  EXPECT_TRUE(com::Failed(node->GetNodeInfo("Sales", AsInt(kMembers[2]), &info)))
      << "an answer without the entry";
  // The earlier success had filled in "PC5", so an empty name shows that a failed call clears the
  // result.
  EXPECT_TRUE(info.hostName.empty());
  EXPECT_EQ(node->GetNodeInfo("Sales", -1, &info), com::E_INVALIDARG);
}

TEST_F(AnchorTest, TheCloudNameIsTheStartupValueAndCabinetsFallBackToTheComputerName) {
  std::unique_ptr<ICLCloud> cloud = CreateCloudApi();
  std::string name = "stale";
  // SetUp has cleared the registry, so no cloud name is stored yet.
  EXPECT_TRUE(com::Failed(cloud->GetCloudName(&name)));
  EXPECT_EQ(name, "");
  ASSERT_EQ(cloud->GetCabinetName(&name), com::S_OK);
  EXPECT_EQ(name, platform::ComputerName());
  {
    // The inner block destroys the key object before the name is read back.
    CLRegKey params("Parameters", RK_ROOT_ENGINE, RK_WRITE | RK_CREATE);
    ASSERT_TRUE(params.WriteString("CloudName", "Sales"));
  }
  ASSERT_EQ(cloud->GetCloudName(&name), com::S_OK);
  EXPECT_EQ(name, "Sales");
  // Cleared because the previous call left "Sales" here, which would hide a call that wrote
  // nothing.
  name.clear();
  ASSERT_EQ(cloud->GetCabinetName(&name), com::S_OK);
  EXPECT_EQ(name, "Sales");
}

}  // namespace
}  // namespace trevelapi
