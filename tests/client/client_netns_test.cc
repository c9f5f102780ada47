// The client engine on a host with several interface addresses, inside a private network: a
// multicast leaves once from each address, and a node seen from another address corrects its
// entry only when that address is one of its own.
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "client/client_channel.h"
#include "client/cmclient.h"
#include "service/status.h"
#include "tests/messaging/scripted_responder.h"
#include "tests/support/private_net.h"

namespace testmsg {
namespace {

constexpr Ipv4Bytes kFirst = {192, 0, 2, 5};
constexpr Ipv4Bytes kSecond = {192, 0, 2, 6};

// The && chain stops at the first step that fails, so the tests never run with only one of the two
// addresses.
bool TwoAddresses() {
  return testsupport::BringLoopbackUp() && testsupport::AddLoopbackAddress(1, kFirst) &&
         testsupport::AddLoopbackAddress(2, kSecond);
}

// Runs inside the private network and reports by its return value: an empty string is a pass,
// other text says what went wrong and is shown by the test that started it.
std::string OneCopyFromEachAddress() {
  if (!TwoAddresses()) return "cannot set the addresses up";
  // Port 0 lets the system choose a free port; the group address below is then built with the port
  // the listener really got.
  LoopbackPeer listener(DNetAddr::Inet(6, kClientTestGroup, 0));
  const DNetAddr group = DNetAddr::Inet(6, kClientTestGroup, listener.Address().Port());
  DClientChannel channel;
  DConmanMsg message = TestMessage(CMMSG_FIND_ANCHOR, 1, DClid::Null(), "Sales");
  if (const ClStatus status = channel.Send(message, group); !status.IsSuccess()) {
    return "send failed: " + std::to_string(status.Code());
  }
  // A set, because the copies may arrive in either order. Two copies from one address would
  // collapse into a single element and fail the comparison.
  std::set<Ipv4Bytes> sources;
  for (int copy = 0; copy < 2; ++copy) {
    DNetAddr from;
    if (!listener.ReceiveBytes(kReplyDeadline, &from)) return "a copy is missing";
    sources.insert(from.Ip());
  }
  if (sources != std::set<Ipv4Bytes>{kFirst, kSecond}) return "copies not from each address";
  // Two copies are already in, so 200 ms of silence is taken to mean that no further one was sent.
  if (listener.ReceiveBytes(std::chrono::milliseconds(200))) return "a third copy";
  return "";
}

TEST(ClientNetworkTest, AMulticastLeavesOnceFromEachAddressOfTheHost) {
  const std::optional<std::string> failure = testsupport::RunInPrivateNetwork(OneCopyFromEachAddress);
  // No result at all means the namespaces could not be made, which is a limit of the host and not
  // a failure of the client.
  if (!failure) GTEST_SKIP() << "no user and network namespaces here";
  EXPECT_EQ(*failure, "");
}

// A non-anchor of the client's cloud, recorded at 192.0.2.9 but seen at `seen`; the responder
// also takes an address change.
Script SeenElsewhere(Ipv4Bytes seen, DCloudId cloudId) {
  return [=](DConmanMsg& request) {
    DConmanMsg reply = StandardReplyTo(request, DClid::FromValue(2));
    DNodeFacts facts;
    facts.SetNodeName("PC9");
    facts.SetNetAddr(DNetAddr::Inet(6, {192, 0, 2, 9}, 7317));
    if (request.MessageTag() == CMMSG_CHANGE_ADDRESS) {
      DNetAddr changed;
      // The address is taken from the request and handed back in the facts, so the client ends up
      // with what it asked for itself.
      EXPECT_TRUE(request.GetAddress(true, ELEM_ADDRESS, &changed));
      facts.SetNetAddr(changed);
      reply.AppendU32(ELEM_STATUS, 0);
      reply.AppendFacts(ELEM_NODE_FACTS, facts);
    } else {
      reply.AppendFacts(ELEM_NODE_FACTS, facts);
      reply.AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, seen, 4000));
      reply.AppendCloudId(ELEM_CLOUD_ID, cloudId);
    }
    return std::vector<std::vector<uint8_t>>{Datagram(reply)};
  };
}

std::string LookupFromElsewhere() {
  if (!TwoAddresses()) return "cannot set the addresses up";
  const DCloudId cloudId(77);
  struct Case {
    Ipv4Bytes seen;
    ClStatus result;
    size_t requests;
  };
  const Case cases[] = {{kSecond, CLSTATUS_SUCCESS, 2}, {{192, 0, 2, 99}, CLSTATUS_UNKLOCADDR, 1}};
  for (const Case& c : cases) {
    // A new responder for each case keeps RequestCount from adding up over both.
    ScriptedResponder responder(SeenElsewhere(c.seen, cloudId));
    DConmanClient client(DClid::Null(), cloudId);
    client.SetGroupAddress(responder.Group());
    client.SetMulticastInterfaces({LoopbackAddr()});
    DNodeFacts facts;
    DCloudId got;
    DClid responderClid;
    DNetAddr responderAddr;
    const ClStatus result = client.LookupSelf("Sales", &facts, &got, &responderClid,
                                              &responderAddr);
    if (result != c.result) return "result " + std::to_string(result.Code());
    if (responder.RequestCount() != c.requests) return "requests sent";
    if (result.IsSuccess() && facts.NetAddr().Ip() != kSecond)
      return "the facts kept the old address";
  }
  return "";
}

TEST(ClientNetworkTest, ANodeSeenFromAnotherOfItsAddressesCorrectsItsEntry) {
  const std::optional<std::string> failure = testsupport::RunInPrivateNetwork(LookupFromElsewhere);
  if (!failure) GTEST_SKIP() << "no user and network namespaces here";
  EXPECT_EQ(*failure, "");
}

}  // namespace
}  // namespace testmsg
