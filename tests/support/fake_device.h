// A device served by a test in the run folder: it records every request frame it receives and
// answers only when the test tells it to, so a test decides the order and the timing of each
// completion (a scripted engine, or a device that never answers).
// Safe for concurrent use: one thread serves, any thread takes requests and answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/unique_fd.h"

namespace testsupport {

struct DeviceRequest {
  uint32_t kind = 0;
  uint32_t id = 0;
  uint32_t code = 0;
  std::vector<std::byte> buffer;
};

class FakeDevice {
 public:
  // Serves run/`socketName` of the process's machine root, one connection at a time (the newest).
  explicit FakeDevice(const std::string& socketName);
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  // The next request frame, waiting up to ten seconds; false when none came.
  bool NextRequest(DeviceRequest* out);
  // Completes request `id` with `status` and `buffer`.
  void Answer(uint32_t id, uint32_t status, const std::vector<std::byte>& buffer);
  // Hangs up on the client, as a device that goes away.
  void HangUp();
  int Accepted();
  // Waits until the client has closed its connection.
  bool WaitPeerClosed();

 private:
  void Serve();
  int ConnFd();
  void Accept();
  void ReadFrom();

  std::string m_path;
  platform::Event m_stop;
  platform::UniqueFd m_listen;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  // Guarded by m_lock:
  platform::UniqueFd m_conn;
  std::vector<std::byte> m_input;
  int m_accepted = 0;
  bool m_peerClosed = false;
  std::deque<DeviceRequest> m_requests;
};

}  // namespace testsupport
