// The service's send path: no socket, a message that could not be built, and the failure series
// reported once while the same error repeats.
#include "messaging/send.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "client/socket_errors.h"
#include "service/events.h"
#include "tests/messaging/node_fixture.h"

namespace testmsg {
namespace {

class SendTest : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    m_socket = platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    ASSERT_TRUE(m_socket);
    SetServiceSocket(m_socket.Get());
  }
  void TearDown() override {
    // The service holds only the descriptor number, while m_socket owns it. Clearing the number
    // here comes before the fixture's destruction closes the socket.
    SetServiceSocket(-1);
    NodeTest::TearDown();
  }

  static DConmanMsg Notice() { return TestMessage(CMMSG_NODE_ADDED, 0, kLocalClid, kCloud); }

  platform::UniqueFd m_socket;
};

TEST_F(SendTest, WithoutAServiceSocketNothingIsSent) {
  SetServiceSocket(-1);
  DConmanMsg notice = Notice();
  EXPECT_EQ(SendMessage(notice, m_peer.Address()), WSAENOTSOCK);
  // A missing socket is returned to the caller but does not count as a transmit failure event.
  EXPECT_EQ(NewEvents(CMEV_XMTERR), 0u);
}

TEST_F(SendTest, AMessageThatCouldNotBeBuiltGivesItsStatus) {
  DConmanMsg overfull = Notice();
  // The append itself reports nothing here: the overflow stays in the message as its status, and
  // SendMessage returns that status instead of sending.
  overfull.AppendBytes(99, std::vector<uint8_t>(2000, 0));
  EXPECT_EQ(SendMessage(overfull, m_peer.Address()), kMsgBufferOverflow);
  EXPECT_FALSE(m_peer.ReceiveBytes(std::chrono::milliseconds(0)));
}

TEST_F(SendTest, AFailureIsReportedOncePerSeriesOfTheSameError) {
  const DNetAddr portZero = LoopbackAddr(0);
  const DNetAddr otherFamily = DNetAddr::FromFamilyAndData(1, std::vector<uint8_t>(6, 0));
  struct Step {
    DNetAddr to;
    ClStatus result;
    size_t reports;
  };
  // The last column is the running total of events. The first port-zero failure makes it 1 and its
  // repeat leaves it there; a different error makes it 2. The success adds nothing but ends the
  // series, so the same port-zero error is reported again as the third.
  const Step steps[] = {
      {portZero, WSAEINVAL, 1},         {portZero, WSAEINVAL, 1},
      {otherFamily, WSAEAFNOSUPPORT, 2}, {m_peer.Address(), CLSTATUS_SUCCESS, 2},
      {portZero, WSAEINVAL, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.to.ToText());
    DConmanMsg notice = Notice();
    EXPECT_EQ(SendMessage(notice, step.to), step.result);
    EXPECT_EQ(NewEvents(CMEV_XMTERR), step.reports);
  }
  // Exactly one step succeeds, and its datagram is waiting at the peer.
  EXPECT_TRUE(m_peer.Receive());
}

}  // namespace
}  // namespace testmsg
