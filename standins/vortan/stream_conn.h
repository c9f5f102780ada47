// One non-blocking stream connection of vortand's loop: what arrived, and what waits to leave.
// A peer that stops reading is dropped once kMaxPendingOutput bytes wait for it, so that no
// client can hold the engine up.
// Owned by vortand's loop thread (thread-compatible: callers synchronise).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/unique_fd.h"

class StreamConn {
 public:
  static constexpr size_t kMaxPendingOutput = 16 * 1024 * 1024;

  explicit StreamConn(platform::UniqueFd fd) : m_fd(std::move(fd)) {}

  int Fd() const { return m_fd.Get(); }
  // Reads what is there into `into`; false when the peer has gone or the read failed.
  bool Read(std::vector<std::byte>* into);
  // Queues bytes and writes what the socket takes now; false when the connection is broken (or
  // the peer has stopped reading).
  bool Send(std::span<const std::byte> bytes);
  // Writes what waits; false when the connection is broken.
  bool Flush();
  bool WantsWrite() const { return m_sent < m_output.size(); }

 private:
  platform::UniqueFd m_fd;
  std::vector<std::byte> m_output;
  size_t m_sent = 0;  // bytes of m_output already written
};
