/*
 * Answers client requests over loopback from a background thread, and provides the helpers that
 * turn raw bytes into messages and messages into datagrams. The thread waits on a stop event and
 * the peer's socket together. A datagram that decodes with status kMsgOk is stored under the lock
 * and then handed to the script, whose replies go back to the sender. The destructor sets the
 * event and joins the thread.
 */
#include "tests/messaging/scripted_responder.h"

#include <poll.h>

#include <cstring>

#include <gtest/gtest.h>

#include "wire/reply.h"

namespace testmsg {
namespace {

// Manual reset keeps the event signalled once set, so a stop that arrives while the thread is busy
// in the script is still seen at the next poll.
platform::Event MakeStopEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  if (!event) std::abort();
  return std::move(*event);
}

}  // namespace

// The thread must be the last member: Serve() uses the lock and the request list as soon as it
// starts.
ScriptedResponder::ScriptedResponder(Script script)
    : m_script(std::move(script)),
      m_peer(DNetAddr::Inet(6, kClientTestGroup, 0)),
      m_stop(MakeStopEvent()),
      m_thread([this] { Serve(); }) {}

ScriptedResponder::~ScriptedResponder() {
  m_stop.Set();
  m_thread.join();
}

DNetAddr ScriptedResponder::Group() const {
  return DNetAddr::Inet(6, kClientTestGroup, m_peer.Address().Port());
}

std::vector<std::vector<uint8_t>> ScriptedResponder::Requests() {
  std::lock_guard lock(m_lock);
  return m_requests;
}

void ScriptedResponder::Serve() {
  for (;;) {
    pollfd fds[] = {{m_stop.PollFd(), POLLIN, 0}, {m_peer.Fd(), POLLIN, 0}};
    // The poll has no timeout, so only the stop event or a poll error ends the loop. Stop is
    // tested first, and requests still queued at that point go unanswered.
    if (poll(fds, 2, -1) < 0 || fds[0].revents != 0) return;
    DNetAddr from;
    const std::optional<std::vector<uint8_t>> bytes =
        m_peer.ReceiveBytes(std::chrono::milliseconds(0), &from);
    if (!bytes || bytes->size() < 4) continue;
    DConmanMsg request = Readable(*bytes);
    if (request.Status() != kMsgOk) continue;
    {
      // Storing the request before the replies leave means a test that has received a reply will
      // find its request in Requests(). The lock is released before the script runs, so a slow
      // script does not block readers.
      std::lock_guard lock(m_lock);
      m_requests.push_back(*bytes);
    }
    for (const std::vector<uint8_t>& reply : m_script(request)) m_peer.Send(reply, from);
  }
}

DConmanMsg Readable(const std::vector<uint8_t>& bytes) {
  DConmanMsg message = DConmanMsg::Receive(static_cast<uint16_t>(bytes.size()));
  std::memcpy(message.ReceiveBuffer().data(), bytes.data(), bytes.size());
  // A failed validation marks the test as failed but does not stop here; Serve() then drops the
  // message by its status.
  EXPECT_TRUE(message.ValidateReceivedMessage(bytes.size()));
  return message;
}

DConmanMsg StandardReplyTo(DConmanMsg& request, DClid sender) {
  DCloudName cloud;
  std::string name;
  // A request without a readable cloud name gets a reply built with an empty one.
  if (request.GetString(true, ELEM_CLOUD_NAME, 30, &name)) cloud.Set(name);
  std::optional<DConmanMsg> reply = BuildReply(request, sender, cloud, 5);
  if (!reply) std::abort();
  return std::move(*reply);
}

std::vector<uint8_t> Datagram(DConmanMsg& message) {
  const std::span<const uint8_t> bytes = message.Finish();
  return {bytes.begin(), bytes.end()};
}

}  // namespace testmsg
