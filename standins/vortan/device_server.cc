/*
 * Carries framed device requests from two local sockets to the engine and sends the completions
 * back. Bytes pass from ReadFrames through OnFrame and OnControl to the engine, and answers leave
 * through Complete. The connection id is also the engine's name for the client, so Drop both
 * erases the connection and tells the engine. A failed send in Complete drops the connection in
 * the middle of a request, so callers must not rely on a Conn afterwards.
 */
#include "standins/vortan/device_server.h"

#include <vector>

#include "platform/device.h"
#include "platform/device_frame.h"
#include "platform/syscall.h"
#include "wire/vortan_wire.h"

namespace {

constexpr char kVxdSocket[] = "Vortan.VXD";
constexpr char kPlainSocket[] = "Vortan";

}  // namespace

bool DeviceServer::Open(std::string* error) {
  return m_vxd.Open(kVxdSocket, error) && m_plain.Open(kPlainSocket, error);
}

void DeviceServer::AddPolls(PollSet* polls) {
  polls->Add(m_vxd.Fd(), POLLIN, [this](short) { AcceptFrom(m_vxd); });
  polls->Add(m_plain.Fd(), POLLIN, [this](short) { AcceptFrom(m_plain); });
  for (const auto& [id, conn] : m_conns) {
    // Input is polled even while output is queued, so a cancel can still arrive. POLLOUT is asked
    // for only with output queued, since an idle socket is nearly always writable and would keep
    // waking the loop.
    const short events = static_cast<short>(POLLIN | (conn->stream.WantsWrite() ? POLLOUT : 0));
    polls->Add(conn->stream.Fd(), events, [this, connId = id](short revents) { OnReady(connId, revents); });
  }
}

void DeviceServer::AcceptFrom(LocalListener& listener) {
  platform::UniqueFd fd = listener.Accept();
  if (fd) m_conns.emplace(m_nextId++, std::make_unique<Conn>(std::move(fd)));
}

void DeviceServer::OnReady(ConnId id, short revents) {
  const auto found = m_conns.find(id);
  if (found == m_conns.end()) return;
  Conn& conn = *found->second;
  bool keep = true;
  if (revents & POLLOUT) keep = conn.stream.Flush();
  if (keep && (revents & (POLLIN | POLLHUP | POLLERR))) keep = ReadFrames(id, conn);
  // Drops by id, not through `found`: ReadFrames may return after the connection was already
  // erased, which leaves `found` and `conn` dangling. A second Drop then does nothing.
  if (!keep) Drop(id);
}

// Frames that arrived before the peer went are still served (their answers are lost).
bool DeviceServer::ReadFrames(ConnId id, Conn& conn) {
  std::vector<std::byte> bytes;
  const bool open = conn.stream.Read(&bytes);
  conn.reader.Feed(bytes);
  platform::DeviceFrame frame;
  platform::FrameStatus status;
  while ((status = conn.reader.Next(&frame)) == platform::FrameStatus::kFrame) {
    OnFrame(id, frame);
    // Answering the frame may have dropped the connection and destroyed `conn`, whose reader the
    // loop would use next.
    if (!m_conns.contains(id)) return false;
  }
  if (status == platform::FrameStatus::kBroken) {
    // No further frame can be found in this stream: say so once, and end the connection.
    conn.stream.Send(platform::EncodeCompletionFrame(platform::kDeviceNoId, platform::kErrorInvalidData, 0, {}));
    return false;
  }
  return open;
}

void DeviceServer::OnFrame(ConnId id, const platform::DeviceFrame& frame) {
  const platform::DeviceFrameHeader& h = frame.header;
  if (frame.declaredLength < platform::kDeviceFrameHeaderSize) {
    // A short frame still answers to its id when it holds one.
    Complete(id, h.word2, ClStatus::Win32(platform::kErrorInvalidParameter), {});
    return;
  }
  switch (h.word1) {
    case platform::kDeviceRequestControl:
      OnControl(id, h.word2, h.word3, frame.body);
      return;
    case platform::kDeviceRequestCancel:
      // word2 of a cancel is the id of the wait to end, so the aborted completion below answers
      // under that wait's id.
      m_engine->CancelWait(id, h.word2);
      Complete(id, h.word2, ClStatus::Win32(platform::kErrorOperationAborted), {});
      return;
    default:
      Complete(id, h.word2, ClStatus::Win32(platform::kErrorInvalidFunction), {});
  }
}

void DeviceServer::OnControl(ConnId id, uint32_t requestId, uint32_t code, std::span<const std::byte> body) {
  // The frame's body is read-only; this copy is handed to the engine and then sent back as the
  // completion's buffer.
  std::vector<std::byte> buffer(body.begin(), body.end());
  switch (code) {
    case kVortanCtlRegister:
      Complete(id, requestId, m_engine->Register(id, buffer), buffer);
      return;
    case kVortanCtlRequest: {
      const ClStatus status = m_engine->Request(id, buffer, EngineClock::now());
      Complete(id, requestId, status, buffer);
      return;
    }
    case kVortanCtlWaitEvent: {
      const ClStatus status = m_engine->Wait(id, requestId, buffer);
      // A wait that succeeds gets no completion here: the engine has been given requestId, and the
      // request stays open under it.
      if (!status.IsSuccess()) Complete(id, requestId, status, buffer);
      return;
    }
    default:
      Complete(id, requestId, ClStatus::Win32(platform::kErrorInvalidFunction), buffer);
  }
}

void DeviceServer::Complete(ConnId conn, uint32_t id, ClStatus status, std::span<const std::byte> buffer) {
  const auto found = m_conns.find(conn);
  if (found == m_conns.end()) return;
  const std::vector<std::byte> frame = platform::EncodeCompletionFrame(
      id, status.Code(), static_cast<uint32_t>(buffer.size()), buffer);
  if (!found->second->stream.Send(frame)) Drop(conn);
}

void DeviceServer::Drop(ConnId id) {
  // Only the call that really erases the connection tells the engine, so repeated drops report it
  // once. It is gone from m_conns by then, so a completion sent to it during Disconnected is
  // discarded.
  if (m_conns.erase(id) == 1) m_engine->Disconnected(id);
}
