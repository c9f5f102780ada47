#include "tests/update/anchor_heartbeats.h"

#include <poll.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testmsg {
namespace {

constexpr int kPeriodMs = 250;

platform::Event MakeStopEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  if (!event) std::abort();
  return std::move(*event);
}

void PutWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// "VHB1", format version 3, the cloud identifier (low 32 bits first), the clid, the instance 0,
// no flags and a digest of 0: a peer at no instance, so that the engine neither follows nor
// compares it.
std::array<uint8_t, 36> HeartbeatBytes(DCloudId cloud, uint32_t clid) {
  std::array<uint8_t, 36> bytes{'V', 'H', 'B', '1'};
  PutWord(&bytes[4], 3);
  PutWord(&bytes[8], static_cast<uint32_t>(cloud.Value()));
  PutWord(&bytes[12], static_cast<uint32_t>(cloud.Value() >> 32));
  PutWord(&bytes[16], clid);
  return bytes;
}

}  // namespace

// The thread uses the other members as soon as it starts, so m_thread must stay declared last;
// declared earlier, it could run before they exist.
AnchorHeartbeats::AnchorHeartbeats(DCloudId cloud, const DNetAddr& group)
    : m_cloud(cloud), m_group(group), m_stop(MakeStopEvent()), m_thread([this] { Run(); }) {}

AnchorHeartbeats::~AnchorHeartbeats() {
  m_stop.Set();
  m_thread.join();
}

void AnchorHeartbeats::Beat(DClid clid) {
  {
    std::lock_guard lock(m_lock);
    m_alive.insert(clid.Value());
  }
  SendAll();
}

void AnchorHeartbeats::Silence(DClid clid) {
  std::lock_guard lock(m_lock);
  m_alive.erase(clid.Value());
}

void AnchorHeartbeats::Run() {
  // A timeout returns 0 and means another round; the stop event, or a poll error, ends the loop.
  pollfd stop{m_stop.PollFd(), POLLIN, 0};
  while (poll(&stop, 1, kPeriodMs) == 0) SendAll();
}

void AnchorHeartbeats::SendAll() {
  // Copied so that no send holds the lock. A round already copied is still sent after Silence
  // returns, so one more heartbeat may follow.
  std::vector<uint32_t> alive;
  {
    std::lock_guard lock(m_lock);
    alive.assign(m_alive.begin(), m_alive.end());
  }
  for (const uint32_t clid : alive) m_peer.Send(HeartbeatBytes(m_cloud, clid), m_group);
}

}  // namespace testmsg
