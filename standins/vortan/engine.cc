#include "standins/vortan/engine.h"

#include <algorithm>
#include <cstring>

#include "platform/device.h"
#include "platform/syscall.h"
#include "service/status.h"

namespace {

// Events wait here for the caller's next wait; a caller that stops waiting loses the oldest.
constexpr size_t kMaxQueuedEvents = 64;

uint32_t Word(std::span<const std::byte> bytes) {
  uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace

ClStatus VortanEngine::Register(ConnId conn, std::span<std::byte> buffer) {
  if (buffer.size() != sizeof(uint32_t)) return ClStatus::Win32(platform::kErrorInvalidParameter);
  switch (Word(buffer)) {
    case kCallerConfigManager:
      // One configuration manager at a time: a second registration is refused, even its own.
      if (m_caller != kNoConn) return CLSTATUS_INVALID_CALLER;
      m_caller = conn;
      return CLSTATUS_SUCCESS;
    case kCallerWithdraw:
      if (m_caller != conn) return CLSTATUS_INVALID_CALLER;
      Stop();
      return CLSTATUS_SUCCESS;
    default:
      return CLSTATUS_BAD_CLAPPLET_PARAM;
  }
}

ClStatus VortanEngine::Request(ConnId conn, std::span<std::byte> packet, EngineClock::time_point now) {
  EnginePacketView view;
  const ClStatus parsed = ParseEnginePacket(packet, &view);
  if (parsed != CLSTATUS_SUCCESS) return parsed;
  const Rule* rule = FindRule(view.header.code);
  if (rule == nullptr) return CLSTATUS_INVALID_OP;
  const ClStatus admitted = Admit(conn, *rule, view);
  if (admitted != CLSTATUS_SUCCESS) return admitted;
  return (this->*(rule->handler))(view, now);
}

ClStatus VortanEngine::Wait(ConnId conn, uint32_t requestId, std::span<std::byte> buffer) {
  if (buffer.size() != sizeof(EngineEventRecord))
    return ClStatus::Win32(platform::kErrorInvalidParameter);
  if (m_caller == kNoConn || conn != m_caller) return CLSTATUS_INVALID_CALLER;
  m_waits.push_back({conn, requestId});
  Deliver();
  return CLSTATUS_SUCCESS;
}

void VortanEngine::CancelWait(ConnId conn, uint32_t requestId) {
  std::erase_if(m_waits, [&](const PendingWait& w) { return w.conn == conn && w.requestId == requestId; });
}

// A configuration manager that goes away leaves the engine unconfigured, as a withdrawal does,
// so that the next one starts from J0.
void VortanEngine::Disconnected(ConnId conn) {
  std::erase_if(m_waits, [&](const PendingWait& w) { return w.conn == conn; });
  if (conn == m_caller) Stop();
}

void VortanEngine::Stop() {
  StopRunning();
  m_caller = kNoConn;
  m_events.clear();
}

// Heartbeats stop with the run; what was heard is forgotten, not reported as lost.
void VortanEngine::StopRunning() {
  m_phase = EnginePhase::kOff;
  m_liveness.Clear();
  m_quorum.reset();
  m_upAnchors.clear();
  m_resync = Resync();
}

void VortanEngine::Post(const EngineEventRecord& record) {
  if (m_events.size() == kMaxQueuedEvents) m_events.pop_front();
  m_events.push_back(record);
  Deliver();
}

void VortanEngine::PostEvent(uint32_t subtype, uint32_t argument) {
  Post(EngineEventRecord{kEngineEventKind, subtype, 0, argument});
}

void VortanEngine::Deliver() {
  while (!m_events.empty() && !m_waits.empty()) {
    const PendingWait wait = m_waits.front();
    const EngineEventRecord record = m_events.front();
    m_waits.pop_front();
    m_events.pop_front();
    m_output.CompleteWait(wait.conn, wait.requestId, record);
  }
}
