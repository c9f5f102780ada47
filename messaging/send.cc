#include "messaging/send.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <span>

#include "client/socket_errors.h"
#include "messaging/fault_hooks.h"
#include "platform/assert.h"
#include "platform/sync_clock.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/trace.h"
#include "service/trace_record.h"

namespace {

std::atomic<int> s_serviceSocket{-1};
// The failure series: the last error, and the failures since the last success (-1: none).
std::atomic<ClStatus> s_lastTransmitError{CLSTATUS_SUCCESS};
std::atomic<int32_t> s_transmitFailures{-1};

ClStatus SendDatagram(int fd, std::span<const uint8_t> datagram, const DNetAddr& destination) {
  sockaddr_in to{};
  destination.ToSocketAddress(reinterpret_cast<sockaddr*>(&to), sizeof to);
  const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? SocketErrorFromErrno(errno) : CLSTATUS_SUCCESS;
}

// A failure is reported when it starts a series or differs from the one before.
void NoteTransmitFailure(ClStatus error) {
  const ClStatus previous = s_lastTransmitError.exchange(error);
  const bool startsSeries = s_transmitFailures.fetch_add(1) == -1;
  if (startsSeries || previous != error) g_eventLog.Report(CMEV_XMTERR, error);
  Trace("send failed (error %u)", error.Code());
}

}  // namespace

void SetServiceSocket(int fd) { s_serviceSocket.store(fd); }

ClStatus SendMessage(DConmanMsg& message, const DNetAddr& destination) {
  const std::span<const uint8_t> datagram = message.Finish();
  if (datagram.empty()) return message.Status();
  const int fd = s_serviceSocket.load();
  if (fd < 0) return WSAENOTSOCK;
  // One copy at once, unless a test asks for more copies, fewer (none counts as sent) or later.
  const FaultPlan plan = ServiceTransmitPlan(g_faultHooks, message);
  for (int32_t copy = 0; copy < plan.count; ++copy) {
    if (plan.delayMs > 0) platform::SleepMs(static_cast<uint32_t>(plan.delayMs));
    TraceWrite(datagram.data(), datagram.size(), &destination.Form(), TRACE_SENT);
    TREVEL_ASSERT_F(message.ValidateTransmittedMessage(), "tag %#x status %u",
                    message.MessageTag(), message.Status().Code());
    if (const ClStatus error = SendDatagram(fd, datagram, destination); !error.IsSuccess()) {
      NoteTransmitFailure(error);
      return error;
    }
  }
  s_transmitFailures.store(-1);
  return CLSTATUS_SUCCESS;
}

void SendReply(DConmanMsg& reply, const DNetAddr& requester) {
  // Lost answers are asked for again (see the header).
  IgnoreStatus(SendMessage(reply, requester));
}
