#include "messaging/receive.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "client/socket_errors.h"
#include "client/sockets.h"
#include "messaging/fault_hooks.h"
#include "messaging/requests.h"
#include "messaging/send.h"
#include "node/globals.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "service/conman_metrics.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/status.h"
#include "service/trace.h"
#include "service/trace_record.h"
#include "wire/tlv.h"

namespace {

// A buffer failure waits this long before the next try.
constexpr uint32_t kAllocationRetryMs = 3000;
// Receive buffers grow in steps of this many bytes.
constexpr uint32_t kCapacityGrain = 64;
constexpr uint16_t kMajorVersion = CONMAN_PROTOCOL_VERSION >> 8;

bool InRange(uint16_t tag, uint16_t first, uint16_t last) { return tag >= first && tag <= last; }

ClStatus LastSocketError() { return SocketErrorFromErrno(platform::LastSysFailure().err); }

DNetAddr BoundAddress(const platform::UniqueFd& fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&at), &length) != 0) return {};
  return DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&at), length);
}

// The message tag of what arrived, from the bytes that did: a runt has no (whole) tag.
uint16_t ReceivedTag(std::span<const uint8_t> bytes) {
  return bytes.size() >= TAG_SIZE ? messaging::LoadU16(bytes, 0) : 0;
}

std::string VersionText(uint16_t version) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%x", version);
  return text;
}

}  // namespace

DReceiveThd::DReceiveThd(const DNetAddr& group, const DNetAddr& local, DRequestThd* requests,
                         DPickMessageSink* picks)
    : DSuspThdBase("Receive", 0),
      m_requests(requests),
      m_picks(picks),
      m_stopEvent(MakeEvent(platform::ResetMode::kManual)) {
  m_service = OpenServiceSocket(local);
  if (m_service) m_multicast = OpenMulticastSocket(group, local);
  if (!m_service || !m_multicast) {
    g_eventLog.Report(CMEV_SOCKET, LastSocketError());
    return;
  }
  m_serviceAddress = BoundAddress(m_service);
  m_multicastAddress = BoundAddress(m_multicast);
  SetServiceSocket(m_service.Get());
}

DReceiveThd::~DReceiveThd() {
  Stop();
  Kill();
  if (m_service) SetServiceSocket(-1);
}

void DReceiveThd::Stop() {
  m_stopping.store(true);
  m_stopEvent.Set();
}

ClStatus DReceiveThd::Run() {
  if (!m_service || !m_multicast) return WSAENOTSOCK;
  while (!m_stopping.load() && m_failures < kMaxFailures && m_allocFailures < kMaxFailures) {
    if (!HaveReceiveMessage()) continue;
    switch (WaitForDatagram()) {
      case Ready::kService: ReceiveOne(m_service.Get(), false); break;
      case Ready::kMulticast: ReceiveOne(m_multicast.Get(), true); break;
      case Ready::kFailed: NoteFailure(LastSocketError(), CMEV_SELERR); break;
      case Ready::kStop: break;
    }
  }
  EndLoop();
  return CLSTATUS_SUCCESS;
}

// A message that was queued belongs to the request thread now; the next datagram needs another.
bool DReceiveThd::HaveReceiveMessage() {
  if (m_current) {
    m_current->ResetStatus();
    return true;
  }
  auto message = std::make_unique<DConmanMsg>(DConmanMsg::Receive(m_capacity.load()));
  if (message->Status() != kMsgOk) {
    NoteAllocationFailure();
    return false;
  }
  m_allocFailures = 0;
  m_current = std::move(message);
  return true;
}

// Reported once per series, or when the size asked for changed; then a smaller buffer is tried.
void DReceiveThd::NoteAllocationFailure() {
  const uint16_t capacity = m_capacity.load();
  if (m_allocFailures == 0 || capacity != m_lastFailedCapacity) {
    g_eventLog.Report(CMEV_NORCVBUF, std::to_string(capacity).c_str());
  }
  m_lastFailedCapacity = capacity;
  ++m_allocFailures;
  m_stopEvent.Wait(kAllocationRetryMs);
  if (capacity > kFirstCapacity) m_capacity.store(kFirstCapacity);
}

// The service socket first when both are ready; a stop wins over both.
DReceiveThd::Ready DReceiveThd::WaitForDatagram() {
  pollfd fds[] = {{m_stopEvent.PollFd(), POLLIN, 0},
                  {m_service.Get(), POLLIN, 0},
                  {m_multicast.Get(), POLLIN, 0}};
  int ready;
  do {
    ready = poll(fds, std::size(fds), -1);
  } while (ready < 0 && errno == EINTR);
  if (platform::NoteSysFailure(ready < 0, "poll")) return Ready::kFailed;
  if (fds[0].revents != 0) return Ready::kStop;
  return fds[1].revents != 0 ? Ready::kService : Ready::kMulticast;
}

// A failure that repeats the one before it in an unbroken series is not reported again.
void DReceiveThd::NoteFailure(ClStatus error, uint32_t event) {
  const bool repeats = m_failures > 0 && error == m_lastError;
  if (!repeats && !m_stopping.load()) g_eventLog.Report(event, error);
  m_lastError = error;
  ++m_failures;
}

void DReceiveThd::ReceiveOne(int fd, bool multicast) {
  const std::span<uint8_t> buffer = m_current->ReceiveBuffer();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t length = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                                  reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // taken back: bad checksum
  if (platform::NoteSysFailure(length < 0, "recvfrom")) {
    NoteFailure(LastSocketError(), CMEV_RCVERR);
    return;
  }
  const Received got{static_cast<size_t>(length),
                     DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&from), fromLength),
                     multicast};
  if (got.length > buffer.size()) {
    OnTooBig(got);
  } else {
    m_failures = 0;
    OnDatagram(got);
  }
}

// The datagram is lost; the buffer grows so that its next copy (a retransmission) fits.
void DReceiveThd::OnTooBig(const Received& got) {
  const std::span<const uint8_t> held = m_current->ReceiveBuffer();
  ConmanMetrics().CountDrop(DropReason::kTooBig);
  ReportBad(CMEV_MSGTOOBIG, ReceivedTag(held), got.source, held);
  const uint32_t declared = static_cast<uint32_t>(m_current->DeclaredLength());
  const uint32_t wanted = (declared + kCapacityGrain - 1) / kCapacityGrain * kCapacityGrain;
  if (wanted > m_capacity.load() && wanted <= 0xFFFF) {
    m_capacity.store(static_cast<uint16_t>(wanted));
    m_current.reset();
  }
}

void DReceiveThd::OnDatagram(const Received& got) {
  const std::span<const uint8_t> bytes = m_current->ReceiveBuffer().first(got.length);
  const uint16_t tag = ReceivedTag(bytes);
  // Another protocol shares the group.
  DConmanMetrics& metrics = ConmanMetrics();
  if (got.multicast && InRange(tag, kTagForeignFirst, kTagForeignLast)) {
    return metrics.CountDrop(DropReason::kNotForThisNode);
  }
  TraceWrite(bytes.data(), bytes.size(), &got.source.Form(), TRACE_RECEIVED);
  if (!m_current->ValidateReceivedMessage(got.length)) {
    metrics.CountDrop(DropReason::kMalformed);
    ReportBad(CMEV_BADMSG, tag, got.source, bytes);
    return;
  }
  if (!PassesFilters(got)) return metrics.CountDrop(DropReason::kNotForThisNode);
  // A test may drop or delay the message here, or cut this node off from its sender.
  const ReceiveFault fault = ServiceReceiveFault(g_faultHooks, *m_current, g_localFacts.Clid());
  if (fault.discard) return metrics.CountDrop(DropReason::kFaultInjected);
  if (fault.delayMs > 0) m_stopEvent.Wait(fault.delayMs);
  Dispatch(got.source);
}

// The held-back count of DReportLimit goes with the report as its last string.
void DReceiveThd::ReportBad(uint32_t event, uint16_t tag, const DNetAddr& source,
                            std::span<const uint8_t> data) {
  const bool repeats = m_lastBad && m_lastBad->first == tag && m_lastBad->second == source;
  m_lastBad.emplace(tag, source);
  uint32_t heldBack = 0;
  if (repeats || !m_badLimit.Admit(source, platform::TickCount(), &heldBack)) return;
  g_eventLog.Report(event, std::as_bytes(data), source.ToText().c_str(),
                    std::to_string(heldBack).c_str());
}

// Another major version, a tag outside the protocol, another cloud, the node's own multicast,
// or another minor version: the message is not for this node.
bool DReceiveThd::PassesFilters(const Received& got) {
  DConmanMsg& message = *m_current;
  const uint16_t tag = message.MessageTag();
  uint16_t version = 0;
  if (!message.GetU16(true, ELEM_VERSION, &version)) version = 0;
  if ((version >> 8) != kMajorVersion) return false;
  if (!InRange(tag, kTagProtocolFirst, kTagProtocolLast)) return false;
  std::string cloudName;
  if (!message.GetString(true, ELEM_CLOUD_NAME, MAX_CLOUDNAME_LENGTH, &cloudName)) {
    cloudName.clear();
  }
  const DNodeIdentity self = NodeIdentity();
  if (!self.cloudName.Matches(cloudName)) return false;
  DCloudId cloudId;
  if (message.GetCloudId(true, ELEM_CLOUD_ID, &cloudId) && cloudId != self.cloudId) {
    ReportDuplicateCloud(self.cloudName);
    return false;
  }
  DClid sender;
  if (!message.GetClid(true, ELEM_SENDER, &sender)) sender = DClid::Null();
  if (sender == self.facts.Clid()) return false;
  if (version != CONMAN_PROTOCOL_VERSION) {
    ReportVersion(got.source, version);
    return false;
  }
  return true;
}

// Once for the thread's lifetime: the other cloud keeps talking.
void DReceiveThd::ReportDuplicateCloud(const DCloudName& cloudName) {
  if (m_duplicateCloudReported) return;
  m_duplicateCloudReported = true;
  g_eventLog.Report(CMEV_DUPCLOUD, cloudName.CStr());
}

// Changes of version are limited per source like bad datagrams, so that a sender that alternates
// versions is reported a few times a minute with a count rather than for every datagram.
void DReceiveThd::ReportVersion(const DNetAddr& source, uint16_t version) {
  uint32_t heldBack = 0;
  if (!m_versions.ShouldReport(source, version) ||
      !m_versionLimit.Admit(source, platform::TickCount(), &heldBack)) {
    return;
  }
  const std::span<const uint8_t> bytes = m_current->Bytes();
  g_eventLog.Report(CMEV_MSGVERSION, std::as_bytes(bytes), source.ToText().c_str(),
                    VersionText(version).c_str(), VersionText(CONMAN_PROTOCOL_VERSION).c_str(),
                    std::to_string(heldBack).c_str());
}

// Notices reach every node; client requests, the update protocol and pick-node messages only
// anchors. A queued message leaves m_current empty.
void DReceiveThd::Dispatch(const DNetAddr& source) {
  const uint16_t tag = m_current->MessageTag();
  const bool anchor = g_localFacts.IsAnchor();
  if (InRange(tag, kTagPickFirst, kTagProtocolLast)) {
    if (anchor && m_picks != nullptr) m_picks->PickMessage(*m_current, source);
  } else if (anchor) {
    DispatchToAnchor(source);
  } else if (InRange(tag, kTagNoticeFirst, kTagNoticeLast)) {
    m_requests->Queue(m_current, source);
  }
}

// Another coordinator's prepare or abort is settled here while the request thread waits for its
// own update's answers (DCoordination). An abort is answered only once it is queued, behind
// whatever of its sender's waits there.
void DReceiveThd::DispatchToAnchor(const DNetAddr& source) {
  DCoordination& coordination = m_requests->Coordination();
  switch (coordination.Judge(*m_current, source)) {
    case DCoordination::Verdict::kQueue:
      m_requests->Queue(m_current, source);
      return;
    case DCoordination::Verdict::kQueueAnchors:
      m_requests->Queue(m_current, source, DRequestThd::kFromAnchor);
      return;
    case DCoordination::Verdict::kQueuePrecedence:
      m_requests->Queue(m_current, source, DRequestThd::kPrecedence);
      return;
    case DCoordination::Verdict::kRefuseBusy:
      if (auto busy = coordination.Answer(*m_current, CLSTATUS_NODEDIR_BUSY)) {
        SendReply(*busy, source);
      }
      return;
    case DCoordination::Verdict::kQueueAndAnswer: {
      std::optional<DConmanMsg> done = coordination.Answer(*m_current, CLSTATUS_SUCCESS);
      if (m_requests->Queue(m_current, source, DRequestThd::kFromAnchor) && done) {
        SendReply(*done, source);
      }
      return;
    }
  }
}

// The service socket stays open for sending until the object goes.
void DReceiveThd::EndLoop() {
  m_current.reset();
  m_multicast = platform::UniqueFd();
  shutdown(m_service.Get(), SHUT_RD);
}
