/*
 * Ties the engine to its sockets, timer and signals in a single poll loop. Open must succeed
 * before Run, which waits for a descriptor to become ready and passes what arrives to the engine
 * or the servers. The engine answers through the EngineOutput overrides at the end, which forward
 * to the device server, the heartbeat socket and the event log.
 */
#include "standins/vortan/vortand.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "service/eventlog.h"

namespace {

constexpr long kHeartbeatPeriodNs = 500'000'000;

std::string Why(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

}  // namespace

// The engine's own events carry its name as their source, as the configuration manager's do:
// they go through the process's reporter, where its failed assertions go too.
Vortand::Vortand() : m_engine(*this), m_admin(&m_engine) {
  g_eventLog.SetOutput(EventLog::kOutputStore);
  m_device.SetEngine(&m_engine);
}

bool Vortand::Open(std::string* error) {
  HeartbeatConfig config;
  // The steps run left to right and stop at the first failure, whose reason stays in error. The
  // configuration has to be read first because the heartbeat socket opens with it.
  return ReadHeartbeatConfig(&config, error) && m_heartbeat.Open(config, error) && m_device.Open(error) &&
         m_admin.Open(error) && OpenTimer(error) && OpenSignals(error);
}

bool Vortand::OpenTimer(std::string* error) {
  m_timer = platform::UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  itimerspec period{};
  period.it_interval.tv_nsec = kHeartbeatPeriodNs;
  // it_value sets the first expiry and it_interval the repeats; a zero it_value would leave the
  // timer disarmed.
  period.it_value.tv_nsec = kHeartbeatPeriodNs;
  if (!m_timer || timerfd_settime(m_timer.Get(), 0, &period, nullptr) != 0) {
    *error = Why("timerfd");
    return false;
  }
  return true;
}

bool Vortand::OpenSignals(std::string* error) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // A signalfd receives only signals that are blocked; otherwise SIGTERM would take its default
  // action and end the process before the loop saw it.
  m_signals = platform::UniqueFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!m_signals) *error = Why("signalfd");
  return static_cast<bool>(m_signals);
}

int Vortand::Run() {
  while (!m_stop) {
    PollSet polls;
    // Setting m_stop does not cut the pass short: other descriptors ready in the same pass are
    // still handled before the loop ends.
    polls.Add(m_signals.Get(), POLLIN, [this](short) { m_stop = true; });
    polls.Add(m_timer.Get(), POLLIN, [this](short) { OnTimer(); });
    polls.Add(m_heartbeat.Fd(), POLLIN, [this](short) {
      m_heartbeat.Receive([this](const Heartbeat& h) { m_engine.Heard(h, EngineClock::now()); });
    });
    m_device.AddPolls(&polls);
    m_admin.AddPolls(&polls);
    // No timeout is needed, since the periodic timer is itself one of the descriptors that wake
    // the loop.
    if (!polls.Run(-1)) return 1;
  }
  return 0;
}

void Vortand::OnTimer() {
  uint64_t expirations = 0;
  // Reading resets the timer's readiness, without which poll would return at once on every pass.
  // Missed periods collapse into one Tick: after a stall covering three expirations, the count is
  // 3 but the engine ticks once.
  if (read(m_timer.Get(), &expirations, sizeof expirations) != sizeof expirations) return;
  m_engine.Tick(EngineClock::now());
}

void Vortand::CompleteWait(ConnId conn, uint32_t requestId, const EngineEventRecord& record) {
  m_device.Complete(conn, requestId, CLSTATUS_SUCCESS, std::as_bytes(std::span(&record, 1)));
}

void Vortand::SendHeartbeat(const Heartbeat& heartbeat) { m_heartbeat.Send(heartbeat); }

void Vortand::Report(uint32_t eventId, const std::string& first, const std::string& second) {
  g_eventLog.Report(eventId, first.c_str(), second.c_str());
}
