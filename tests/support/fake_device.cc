/*
 * Serves a Unix stream socket from one background thread that polls the stop event, the listening
 * socket and the current connection. Bytes that arrive are cut into frames and queued as requests,
 * and the test's thread takes them with NextRequest and replies with Answer. The connection, input
 * buffer and queue are shared under m_lock, and m_changed wakes waiters after each read or
 * hang-up.
 */
#include "tests/support/fake_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/device_frame.h"
#include "platform/host.h"
#include "platform/local_socket.h"

namespace testsupport {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

}  // namespace

FakeDevice::FakeDevice(const std::string& socketName)
    : m_path(platform::RunDir() + "/" + socketName), m_stop(*platform::Event::Create(platform::ResetMode::kManual)) {
  const platform::UnixAddress addr(platform::RunDir(), socketName);
  // A socket file left at this path would make bind fail. Listening starts before the thread does,
  // so a client can connect as soon as the constructor returns.
  std::filesystem::remove(m_path);
  m_listen = platform::UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(bind(m_listen.Get(), addr.Get(), addr.Size()), 0);
  EXPECT_EQ(listen(m_listen.Get(), 8), 0);
  m_thread = std::thread([this] { Serve(); });
}

FakeDevice::~FakeDevice() {
  m_stop.Set();
  m_thread.join();
  std::filesystem::remove(m_path);
}

bool FakeDevice::NextRequest(DeviceRequest* out) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (!m_changed.wait_for(guard, kDeadline, [this] { return !m_requests.empty(); })) return false;
  *out = std::move(m_requests.front());
  m_requests.pop_front();
  return true;
}

void FakeDevice::Answer(uint32_t id, uint32_t status, const std::vector<std::byte>& buffer) {
  const std::vector<std::byte> frame =
      platform::EncodeCompletionFrame(id, status, static_cast<uint32_t>(buffer.size()), buffer);
  std::lock_guard<std::mutex> guard(m_lock);
  // Sent under the lock so that Accept cannot replace m_conn midway. MSG_NOSIGNAL turns a client
  // that has gone into a failed assertion instead of a SIGPIPE that ends the test program.
  ASSERT_EQ(send(m_conn.Get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

void FakeDevice::HangUp() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Shutdown leaves the descriptor open for the serving thread, whose recv then returns 0 and sets
  // m_peerClosed.
  shutdown(m_conn.Get(), SHUT_RDWR);
}

int FakeDevice::Accepted() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_accepted;
}

bool FakeDevice::WaitPeerClosed() {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, kDeadline, [this] { return m_peerClosed; });
}

void FakeDevice::Serve() {
  for (;;) {
    pollfd fds[3] = {{m_stop.PollFd(), POLLIN, 0}, {m_listen.Get(), POLLIN, 0}, {ConnFd(), POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || (fds[0].revents & POLLIN)) return;
    if (fds[1].revents & POLLIN) Accept();
    if (fds[2].revents & (POLLIN | POLLHUP)) ReadFrom();
  }
}

int FakeDevice::ConnFd() {
  std::lock_guard<std::mutex> guard(m_lock);
  // poll skips a negative descriptor; a closed connection left in the set would wake the loop
  // again and again.
  return m_peerClosed ? -1 : m_conn.Get();
}

void FakeDevice::Accept() {
  platform::UniqueFd conn(accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  std::lock_guard<std::mutex> guard(m_lock);
  m_conn = std::move(conn);
  m_peerClosed = false;
  m_input.clear();
  ++m_accepted;
}

void FakeDevice::ReadFrom() {
  std::byte chunk[4096];
  const ssize_t n = recv(ConnFd(), chunk, sizeof chunk, 0);
  std::lock_guard<std::mutex> guard(m_lock);
  if (n <= 0) {
    m_peerClosed = true;
  } else {
    platform::DeviceFrameReader reader;
    m_input.insert(m_input.end(), chunk, chunk + n);
    reader.Feed(m_input);
    platform::DeviceFrame f;
    size_t taken = 0;
    while (reader.Next(&f) == platform::FrameStatus::kFrame) {
      m_requests.push_back({f.header.word1, f.header.word2, f.header.word3, {f.body.begin(), f.body.end()}});
      taken += f.declaredLength;
    }
    // Only whole frames are removed, so the start of an unfinished one waits for the next read: a
    // 5000-byte frame read as 4096 and then 904 bytes gives no request at first, then one.
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  m_changed.notify_all();
}

}  // namespace testsupport
