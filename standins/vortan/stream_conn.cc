/*
 * Moves bytes between a non-blocking socket and memory. Send appends to m_output and calls Flush,
 * which advances m_sent as the socket accepts bytes; what is left waits for a later Flush.
 */
#include "standins/vortan/stream_conn.h"

#include <sys/socket.h>

#include <cerrno>

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

bool StreamConn::Read(std::vector<std::byte>* into) {
  std::byte chunk[kReadChunk];
  for (;;) {
    const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      into->insert(into->end(), chunk, chunk + n);
      // A short read means the socket held no more just then; a full chunk may have more behind
      // it, so the loop reads again.
      if (static_cast<size_t>(n) < sizeof chunk) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A closed peer gives 0 and so false, even if this call has already added bytes to into.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

bool StreamConn::Send(std::span<const std::byte> bytes) {
  // Only unsent bytes count: with 10 MiB queued, 4 MiB of them sent, another 10 MiB makes exactly
  // 16 MiB and is accepted. A refused call queues nothing.
  if (m_output.size() - m_sent + bytes.size() > kMaxPendingOutput) return false;
  m_output.insert(m_output.end(), bytes.begin(), bytes.end());
  return Flush();
}

bool StreamConn::Flush() {
  while (m_sent < m_output.size()) {
    const ssize_t n = send(m_fd.Get(), m_output.data() + m_sent, m_output.size() - m_sent,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    m_sent += static_cast<size_t>(n);
  }
  if (m_sent == m_output.size()) {
    m_output.clear();
    m_sent = 0;
  }
  return true;
}
