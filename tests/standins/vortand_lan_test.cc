// Two engines on a private LAN of network namespaces (scripts/netns-lan): each hears the other's
// heartbeat, tells it up and, once it is stopped, down; quorum follows the votes of the anchors
// that are up; a peer ahead in directory instance makes the engine ask for a resynchronisation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "service/status.h"
#include "standins/vortan/hb_events.h"
#include "tests/support/engine_client.h"
#include "tests/support/machine_root.h"
#include "tests/support/netns_lan.h"
#include "tests/support/program.h"
#include "tests/support/test_nodes.h"
#include "tests/support/vortand.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::EngineClient;
using testsupport::TestNode;
using testsupport::WaitFor;

// Both engines are configured with this same value.
constexpr uint64_t kCloud = 0x01D9A1B2C3D4E5F6ull;

// The next event of `client`'s engine whose subtype is `subtype`, waiting up to ten seconds.
bool WaitForEvent(EngineClient& client, uint32_t subtype, EngineEventRecord* record) {
  // The deadline is fixed once, so events of other subtypes that arrive first use up the same ten
  // seconds.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    platform::DeviceOperation op;
    // `record` is the operation's own buffer: each completion overwrites it, and on success it
    // holds the matching event.
    if (client.Device().Start(kVortanCtlWaitEvent, std::as_writable_bytes(std::span(record, 1)), &op) != 0) {
      return false;
    }
    // Only the time left until `end` is granted, not a new ten seconds for each event.
    if (!WaitFor([&] { return op.Done(); }, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()))) {
      return false;
    }
    // An event of another subtype is dropped here and the loop waits again, so a test must wait
    // for events in the order it expects them.
    if (op.Wait() == CLSTATUS_SUCCESS.Code() && record->subtype == subtype) return true;
  }
  return false;
}

long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(VortandLanTest, TwoEnginesTellEachOtherUpAndDownAndQuorumFollowsTheVotes) {
  testsupport::NetnsLan lan(2);
  if (!lan.Ok()) GTEST_SKIP() << "network namespaces cannot be made on this host (ip netns, root)";
  const std::string base = testsupport::FreshMachineRoot();
  // Each engine has its own machine root, which keeps the settings, device and event store of the
  // two apart although they share a file system.
  const std::string roots[2] = {base + "/n1", base + "/n2"};
  const DNodeFacts a = TestNode("NODEA", 0, true);
  DNodeFacts b = TestNode("NODEB", 1, true);
  const DNodeFacts absent = TestNode("NODEC", 2, true);
  for (int k = 0; k < 2; ++k) {
    std::filesystem::create_directories(roots[k]);
    // Namespaces and addresses count from 1, the roots from 0. Group, port and cloud are the same
    // for both engines; only the address differs.
    ASSERT_TRUE(testsupport::ConfigureHeartbeat(roots[k], testsupport::NetnsLan::Address(k + 1), "231.1.1.2", 7359, kCloud));
  }
  testsupport::Vortand engine1(roots[0], lan.Enter(1));
  auto engine2 = std::make_unique<testsupport::Vortand>(roots[1], lan.Enter(2));
  ASSERT_TRUE(engine1.Serving()) << engine1.Process().Stderr();
  ASSERT_TRUE(engine2->Serving()) << engine2->Process().Stderr();

  EngineClient one(roots[0]);
  EngineClient two(roots[1]);
  ASSERT_TRUE(one.Ok() && two.Ok());
  // Taken before the requests below, so the measured time includes configuring both engines.
  const Clock::time_point started = Clock::now();
  // Both engines get the same three directory entries, each its own node among them. The order
  // matters: registration, J0, the directory, then J1.
  for (auto [client, self] : {std::pair{&one, a}, std::pair{&two, b}}) {
    ASSERT_EQ(client->Register(kCallerConfigManager), CLSTATUS_SUCCESS);
    ASSERT_EQ(client->J0(self), CLSTATUS_SUCCESS);
    for (const DNodeFacts& n : {a, b, absent}) ASSERT_EQ(client->Record(J_NODEDIR_ADD, n), CLSTATUS_SUCCESS);
    ASSERT_EQ(client->J1(), CLSTATUS_SUCCESS);
  }
  EXPECT_TRUE(WaitFor([&] {
    return one.NodeState(b.Clid()) == CLSTATUS_SUCCESS &&
           two.NodeState(a.Clid()) == CLSTATUS_SUCCESS;
  }));
  const long upMs = MillisecondsSince(started);
  EXPECT_EQ(one.QuorumState(), CLSTATUS_SUCCESS) << "2 of 3 votes are up";
  EXPECT_EQ(two.QuorumState(), CLSTATUS_SUCCESS);
  // NODEC is in both directories but has no engine, so its vote counts in the total and never
  // among those that are up.
  EXPECT_EQ(one.NodeState(absent.Clid()), CLSTATUS_NODESTATE_DOWN);
  EngineEventRecord record{};
  EXPECT_TRUE(WaitForEvent(one, ENGINE_EVENT_PICK_NODE, &record)) << "the set of up anchors changed";

  // A peer ahead in directory instance.
  ASSERT_EQ(two.Word(J_NODEDIR_SET_INSTANCE, 5), CLSTATUS_SUCCESS);
  // The instance was set on the second engine only; the first learns of the 5 from its peer and
  // passes it on as the event's argument.
  ASSERT_TRUE(WaitForEvent(one, ENGINE_EVENT_RESYNC_NODEDIR, &record));
  EXPECT_EQ(record.argument, 5u);

  const Clock::time_point stopped = Clock::now();
  EXPECT_EQ(engine2->Stop(), 0);
  EXPECT_TRUE(WaitFor([&] { return one.NodeState(b.Clid()) == CLSTATUS_NODESTATE_DOWN; }));
  const long downMs = MillisecondsSince(stopped);
  EXPECT_EQ(one.QuorumState(), CLSTATUS_LACK_OF_QUORUM) << "1 of 3 votes is up";
  // NODEA's entry is replaced by one with 3 votes. The total becomes 3 + 1 + 1 = 5, and NODEA
  // alone holds 3 of them, a majority again although no other node came back.
  DNodeFacts heavy = a;
  heavy.SetVotes(3);
  ASSERT_EQ(one.Record(J_NODEDIR_CHANGE, heavy), CLSTATUS_SUCCESS);
  EXPECT_EQ(one.QuorumState(), CLSTATUS_SUCCESS) << "3 of 5 votes are up";

  // The event may reach the store after the state has changed, hence the wait. Exactly one of each
  // is expected, since NODEB came up once and went down once.
  EXPECT_TRUE(WaitFor([&] { return testsupport::CountEvents(roots[0], HBEV_CONNDOWN) == 1; }));
  EXPECT_EQ(testsupport::CountEvents(roots[0], HBEV_CONNUP), 1u);
  RecordProperty("seen_up_ms", static_cast<int>(upMs));
  RecordProperty("seen_down_ms", static_cast<int>(downMs));
  std::printf("peers seen up %ld ms after J0; a stopped peer seen down after %ld ms\n", upMs, downMs);
}

}  // namespace
