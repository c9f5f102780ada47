// A responder on the loopback interface that answers the client engine as a test scripts it: it
// listens on a test group and on its own unicast address (one port for both), keeps every
// request it received, and sends back whatever the script returns for each, in order, to the
// request's source.
// Safe for concurrent use: the responder's thread runs the script; the test reads the requests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "node/netaddr.h"
#include "platform/sync.h"
#include "tests/messaging/loopback_peer.h"
#include "wire/protocol.h"

namespace testmsg {

// The datagrams to answer one request with; none to stay silent.
using Script = std::function<std::vector<std::vector<uint8_t>>(DConmanMsg& request)>;

class ScriptedResponder {
 public:
  explicit ScriptedResponder(Script script);
  // Stops the thread.
  ~ScriptedResponder();

  DNetAddr Group() const;
  DNetAddr Unicast() const { return m_peer.Address(); }

  // A copy of every well-formed request received so far, in order.
  std::vector<std::vector<uint8_t>> Requests();
  size_t RequestCount() { return Requests().size(); }

 private:
  void Serve();

  Script m_script;
  LoopbackPeer m_peer;
  platform::Event m_stop;
  std::mutex m_lock;
  std::vector<std::vector<uint8_t>> m_requests;  // guarded by m_lock
  std::thread m_thread;
};

// The request's bytes as a readable message.
DConmanMsg Readable(const std::vector<uint8_t>& bytes);

// A reply to `request` as the request thread builds it: the standard reply from `sender`.
DConmanMsg StandardReplyTo(DConmanMsg& request, DClid sender);

// Finishes `message` into the bytes of one datagram.
std::vector<uint8_t> Datagram(DConmanMsg& message);

}  // namespace testmsg
