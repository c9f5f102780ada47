// One node's receive and request threads on the loopback interface, for the tests of the receive
// path and of the request answers: a directory held in memory, a pick-node sink that counts, the
// process-wide facts of a node of the cloud "Sales", and the events reported since the test began.
// Owned by the test's thread; the fakes are safe for concurrent use (the node's threads call them).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/directory_view.h"
#include "messaging/receive.h"
#include "messaging/requests.h"
#include "service/status_type.h"
#include "tests/messaging/loopback_peer.h"
#include "tests/support/program.h"

namespace testmsg {

inline constexpr char kCloud[] = "Sales";
inline constexpr DCloudId kCloudId{0x01D2'4A6B'0000'1234};
// The node under test is 0.1; its peers use other identifiers.
inline const DClid kLocalClid = DClid::FromValue(1);
inline const DClid kPeerClid = DClid::FromValue(2);

class FakeDirectory final : public DDirectoryView {
 public:
  // An entry named `name` with identifier 0.`member`, an address in 192.0.2.0/24.
  static DNodeFacts Entry(const std::string& name, int member, bool anchor);

  // The peer kPeerClid as an anchor recorded at 127.0.0.1, the address LoopbackPeer sends from.
  static DNodeFacts PeerAnchor();

  void Add(const DNodeFacts& entry);
  // No entries, no notices applied.
  void Clear();
  void SetInstance(uint32_t instance);
  // Walks stop after `readable` entries with `status`, as at an entry that cannot be read.
  void BreakWalks(size_t readable, ClStatus status);
  // The tags of the notices applied so far.
  std::vector<uint16_t> AppliedNotices();

  ClStatus ReadEntry(std::string_view name, DNodeFacts* out) override;
  bool LookupClid(DClid clid, DNodeFacts* out) override;
  bool IsAnchorAt(DClid clid, const DNetAddr& source) override;
  ClStatus ForEachEntry(const std::function<bool(const DNodeFacts&)>& visit) override;
  uint32_t CurrentInstance() override;
  void ApplyUpdateNotice(DConmanMsg& notice) override;

 private:
  std::mutex m_lock;
  // Guarded by m_lock:
  std::vector<DNodeFacts> m_entries;
  uint32_t m_instance = 7;
  size_t m_readable = SIZE_MAX;
  ClStatus m_walkFailure;
  std::vector<uint16_t> m_applied;
};

class CountingPickSink final : public DPickMessageSink {
 public:
  void PickMessage(DConmanMsg& message, const DNetAddr& source) override;
  int Count() const { return m_count.load(); }

 private:
  std::atomic<int> m_count{0};
};

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The node's threads; the request thread stays suspended unless `serveRequests`.
  void StartNode(bool anchor, bool serveRequests = true);
  // Ends the node's threads (TearDown does it as well).
  void StopNode();
  // Lets a suspended request thread serve its queue.
  void ServeRequests();

  const DNetAddr& ServiceAddr() const { return m_receive->ServiceAddress(); }
  DNetAddr GroupAddr() const;

  // A request from the peer: the leading elements with the peer's identifier, the cloud name.
  DConmanMsg Request(uint16_t tag, uint32_t sequence);
  // Sends `request` to the node's service socket and returns the reply; nothing when none came.
  std::optional<DConmanMsg> Ask(DConmanMsg& request);
  // Sends a FIND_ANCHOR with the sequence `marker` to `to` (an anchor answers it) and waits for
  // its reply: everything sent to `to` before it has then been dealt with. The sequences of the
  // replies that came first; nothing when the marker's reply never came.
  std::optional<std::vector<uint32_t>> RepliesBefore(const DNetAddr& to, uint32_t marker);

  // Events with `id` reported since SetUp.
  std::vector<testsupport::ReportedEvent> NewEventRecords(uint32_t id);
  size_t NewEvents(uint32_t id) { return NewEventRecords(id).size(); }
  // The strings of each of those events.
  std::vector<std::vector<std::string>> NewEventStrings(uint32_t id);

  FakeDirectory m_directory;
  CountingPickSink m_picks;
  std::unique_ptr<DRequestThd> m_requests;
  std::unique_ptr<DReceiveThd> m_receive;
  LoopbackPeer m_peer;

 private:
  testsupport::EventMark m_events;
};

// The sequence a reply carries; 0 when it has none.
uint32_t SequenceOf(DConmanMsg& message);

}  // namespace testmsg
