// A scripted cloud for tests of the service's own requests in this process: a peer on the
// loopback interface that receives the test group and answers what a handler recognises, and the
// node settings that keep the node under test on the loopback with that group.
// Thread-compatible: callers synchronise (the responder thread owns its peer; the handler runs on
// it).
#pragma once

#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "common/regkey.h"
#include "tests/messaging/loopback_peer.h"
#include "wire/tags.h"

namespace testcloud {

inline constexpr Ipv4Bytes kScriptedCloudGroup = {239, 255, 73, 61};

// The test group's port is this process's own, so that test processes running side by side
// never answer each other.
inline uint16_t GroupPort() { return static_cast<uint16_t>(20000 + getpid() % 20000); }
inline DNetAddr ScriptedGroup() { return DNetAddr::Inet(6, kScriptedCloudGroup, GroupPort()); }

// The node under test lives on the loopback interface with the test group: nothing leaves the
// host. True when both values were written.
inline bool KeepNodeOnLoopback() {
  CLRegKey conman("ConmanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  const DNetAddr local = testmsg::LoopbackAddr();
  const DNetAddr group = ScriptedGroup();
  return conman.WriteBinary("LocalAddress", &local.Form(), sizeof(AddrForm)) &&
         conman.WriteBinary("MulticastAddress", &group.Form(), sizeof(AddrForm));
}

// Answers the requests a handler recognises until destroyed.
class ScriptedCloud {
 public:
  using Handler = std::function<std::optional<DConmanMsg>(DConmanMsg& request)>;

  explicit ScriptedCloud(Handler handler)
      : m_peer(ScriptedGroup()), m_handler(std::move(handler)), m_thread([this] { Serve(); }) {}
  ~ScriptedCloud() {
    m_stop.store(true);
    m_thread.join();
  }

  const DNetAddr& Address() const { return m_peer.Address(); }
  int Requests() const { return m_requests.load(); }

 private:
  void Serve() {
    while (!m_stop.load()) {
      DNetAddr from;
      std::optional<DConmanMsg> request = m_peer.Receive(std::chrono::milliseconds(50), &from);
      if (!request) continue;
      ++m_requests;
      if (std::optional<DConmanMsg> reply = m_handler(*request)) m_peer.Send(*reply, from);
    }
  }

  testmsg::LoopbackPeer m_peer;
  Handler m_handler;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

inline uint32_t SequenceOf(DConmanMsg& message) {
  uint32_t sequence = 0;
  return message.GetU32(true, ELEM_SEQUENCE, &sequence) ? sequence : 0;
}

// The reply an anchor gives, with its sender 0.5 and the cloud's name.
inline DConmanMsg ReplyTo(DConmanMsg& request, const char* cloud) {
  return testmsg::TestMessage(static_cast<uint16_t>(request.MessageTag() + 1), SequenceOf(request),
                              DClid::FromValue(5), cloud);
}

}  // namespace testcloud
