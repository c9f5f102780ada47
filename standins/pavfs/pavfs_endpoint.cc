/*
 * Serves the device over a Unix stream socket. Open must succeed before Serve, which polls the
 * stop descriptor and the listener and calls Accept when a client is pending. Accept puts the
 * connection on m_conns and starts a thread in ServeConnection, where Answer cuts the received
 * bytes into frames and sends a completion for each. The list lets the destructor reach
 * connections that are still being served.
 */
#include "standins/pavfs/pavfs_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/device.h"
#include "platform/device_frame.h"
#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/syscall.h"
#include "standins/pavfs/pavfs_driver.h"

namespace {

constexpr char kSocketName[] = "PavfsIFS";

// send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE.
bool WriteAll(int fd, const std::vector<std::byte>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The completion of one request frame.
std::vector<std::byte> Completion(const platform::DeviceFrame& frame, const PavfsEndpoint::Log& log) {
  const platform::DeviceFrameHeader& h = frame.header;
  if (frame.declaredLength < platform::kDeviceFrameHeaderSize) {
    return platform::EncodeCompletionFrame(h.word2, platform::kErrorInvalidParameter, 0, {});
  }
  if (h.word1 == platform::kDeviceRequestCancel) {
    return platform::EncodeCompletionFrame(h.word2, platform::kErrorOperationAborted, 0, {});
  }
  if (h.word1 != platform::kDeviceRequestControl) {
    return platform::EncodeCompletionFrame(h.word2, platform::kErrorInvalidFunction, 0, {});
  }
  // AnswerPavfsControl answers in place, so it gets a copy of the body, which then goes back whole
  // as the completion's data.
  std::vector<std::byte> buffer(frame.body.begin(), frame.body.end());
  const uint32_t status = AnswerPavfsControl(h.word3, buffer, log);
  return platform::EncodeCompletionFrame(h.word2, status, static_cast<uint32_t>(buffer.size()), buffer);
}

}  // namespace

PavfsEndpoint::~PavfsEndpoint() {
  {
    // The shutdown wakes a thread blocked in recv. The lock must be released before JoinAll,
    // because each thread takes it to remove its own entry and would otherwise never end.
    std::lock_guard lock(m_lock);
    for (const platform::UniqueFd& conn : m_conns) shutdown(conn.Get(), SHUT_RDWR);
  }
  m_threads.JoinAll();
  // An endpoint whose Open failed has no listener and leaves the name alone.
  if (m_listener) unlink(m_path.c_str());
}

// The socket is bound and listening under a name of its own before it takes the device's name,
// so that a client that finds the device can always connect.
bool PavfsEndpoint::Open(std::string* error) {
  m_path = platform::RunDir() + "/" + kSocketName;
  const std::string bindName = std::string(kSocketName) + ".new";
  const std::string bindPath = platform::RunDir() + "/" + bindName;
  const platform::UnixAddress addr(platform::RunDir(), bindName);
  if (!addr.Ok()) {
    *error = m_path + ": path too long";
    return false;
  }
  // bind fails on a name that already exists, so one left by an earlier run is removed first.
  unlink(bindPath.c_str());
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The chain stops at the first failure, so errno still describes that step below. The mode is
  // set before the rename makes the socket visible under the device's name.
  if (!fd || bind(fd.Get(), addr.Get(), addr.Size()) != 0 || chmod(bindPath.c_str(), 0600) != 0 ||
      listen(fd.Get(), SOMAXCONN) != 0 || rename(bindPath.c_str(), m_path.c_str()) != 0) {
    *error = m_path + ": " + std::strerror(errno);
    return false;
  }
  m_listener = std::move(fd);
  return true;
}

void PavfsEndpoint::Serve(int stopFd) {
  for (;;) {
    // revents start at 0, so a poll interrupted by a signal finds neither descriptor ready and
    // simply polls again. The stop descriptor is looked at first, so waiting clients cannot delay
    // the end.
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {m_listener.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) Accept();
  }
}

void PavfsEndpoint::Accept() {
  platform::UniqueFd fd(accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  uid_t uid = 0;
  if (!fd || !platform::PeerUser(fd.Get(), &uid) || !platform::IsTrustedUser(uid)) return;
  Conns::iterator conn;
  {
    std::lock_guard lock(m_lock);
    // A list iterator stays valid while other entries come and go, so the thread can keep it as
    // the key to its own connection.
    conn = m_conns.insert(m_conns.end(), std::move(fd));
  }
  if (!m_threads.Start([this, conn] { ServeConnection(conn); })) {
    std::lock_guard lock(m_lock);
    m_conns.erase(conn);
  }
}

// The descriptor is closed under the lock, so that the destructor never shuts down a number the
// process has given to something else since.
void PavfsEndpoint::ServeConnection(Conns::iterator conn) {
  Answer(conn->Get());
  std::lock_guard lock(m_lock);
  m_conns.erase(conn);
}

// Answers frames until the peer goes or the stream breaks.
void PavfsEndpoint::Answer(int fd) {
  platform::DeviceFrameReader reader;
  std::vector<std::byte> chunk(platform::kDeviceMaxFrame);
  for (;;) {
    const ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    reader.Feed(std::span(chunk).first(static_cast<size_t>(n)));
    platform::DeviceFrame frame;
    platform::FrameStatus status;
    // One recv may bring several frames or only part of one: complete frames are answered here,
    // and the reader keeps the rest for the next chunk.
    while ((status = reader.Next(&frame)) == platform::FrameStatus::kFrame) {
      if (!WriteAll(fd, Completion(frame, m_log))) return;
    }
    if (status == platform::FrameStatus::kBroken) {
      WriteAll(fd, platform::EncodeCompletionFrame(platform::kDeviceNoId, platform::kErrorInvalidData, 0, {}));
      return;
    }
  }
}
