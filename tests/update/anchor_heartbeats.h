// The heartbeats of peer anchors as the node's stand-in engine hears them: a thread multicasts,
// every 250 ms on the loopback interface, the engine's heartbeat datagram (written out here byte
// by byte) for each identifier the test says is alive, so that the engine reports those nodes up
// and stops when the test silences them.
// Safe for concurrent use: the test thread changes the set while the sender thread reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "node/clid.h"
#include "node/ids.h"
#include "node/netaddr.h"
#include "platform/sync.h"
#include "tests/messaging/loopback_peer.h"

namespace testmsg {

class AnchorHeartbeats {
 public:
  // Heartbeats of the cloud `cloud` to the engine's heartbeat `group` (with its port).
  AnchorHeartbeats(DCloudId cloud, const DNetAddr& group);
  // Stops the thread.
  ~AnchorHeartbeats();
  AnchorHeartbeats(const AnchorHeartbeats&) = delete;
  AnchorHeartbeats& operator=(const AnchorHeartbeats&) = delete;

  void Beat(DClid clid);
  void Silence(DClid clid);

 private:
  void Run();
  void SendAll();

  const DCloudId m_cloud;
  const DNetAddr m_group;
  LoopbackPeer m_peer;
  platform::Event m_stop;
  std::mutex m_lock;
  std::set<uint32_t> m_alive;  // clid values; guarded by m_lock
  std::thread m_thread;
};

}  // namespace testmsg
