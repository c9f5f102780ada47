/*
 * Sends finished messages and receives datagrams over one UDP socket that is opened and bound when
 * the object is made. A failed start is kept as a status that later sends and receives return.
 * Group sends switch a socket option before each copy, so two sends on one channel must not
 * overlap. Receiving waits on the socket and the optional stop event together, then takes a single
 * datagram.
 */
#include "client/client_channel.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/hostaddrs.h"
#include "client/socket_errors.h"
#include "platform/assert.h"
#include "platform/syscall.h"
#include "service/status.h"
#include "service/trace.h"
#include "service/trace_record.h"

namespace {

// Reads the failure that NoteSysFailure recorded, so it fits only after a call checked that way;
// SendDatagram and Receive convert errno directly instead.
ClStatus LastSocketError() { return SocketErrorFromErrno(platform::LastSysFailure().err); }

in_addr InAddrOf(const DNetAddr& address) {
  in_addr in{};
  const Ipv4Bytes ip = address.Ip();
  std::memcpy(&in, ip.data(), sizeof in);
  return in;
}

// An empty descriptor means failure. When bind fails, the error is noted before the socket is
// closed on return, so the constructor can still read it.
platform::UniqueFd BoundSocket() {
  platform::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (platform::NoteSysFailure(!fd, "socket")) return fd;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (platform::NoteSysFailure(bind(fd.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0,
                               "bind")) {
    return {};
  }
  return fd;
}

}  // namespace

DClientChannel::DClientChannel() : m_socket(BoundSocket()) {
  if (!m_socket) m_startError = LastSocketError();
}

DNetAddr DClientChannel::Address() const {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  if (!m_socket || getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    return {};
  }
  return DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&at), length);
}

void DClientChannel::SetMulticastInterfaces(std::vector<DNetAddr> interfaces) {
  m_interfaces = std::move(interfaces);
}

ClStatus DClientChannel::Send(DConmanMsg& message, const DNetAddr& destination) {
  const std::span<const uint8_t> datagram = message.Finish();
  if (datagram.empty()) return message.Status();
  TraceWrite(datagram.data(), datagram.size(), &destination.Form(), TRACE_SENT);
  TREVEL_ASSERT_F(message.ValidateTransmittedMessage(), "tag %#x status %u", message.MessageTag(),
                  message.Status().Code());
  if (!m_socket) return m_startError;
  if (destination.IsMulticast()) return SendMulticast(datagram, destination);
  const ClStatus error = SendDatagram(datagram, destination);
  if (!error.IsSuccess()) Trace("send failed (error %u)", error.Code());
  return error;
}

// One copy from each interface, then multicasts leave by the system's choice again.
ClStatus DClientChannel::SendMulticast(std::span<const uint8_t> datagram, const DNetAddr& group) {
  // A list set by the caller is used even when it is empty; the loop then sends nothing and the
  // result is CLSTATUS_UNKNOWN.
  const std::optional<std::vector<DNetAddr>> interfaces =
      m_interfaces ? m_interfaces : ListHostAddresses();
  if (!interfaces) return ClStatus::Win32(platform::LastWin32Error());
  bool sent = false;
  ClStatus lastError;
  for (const DNetAddr& interface : *interfaces) {
    // The failure is either that of the send or, when the interface could not be selected, that of
    // setsockopt; in the second case nothing is sent for this interface.
    const ClStatus error = SendFrom(interface) ? SendDatagram(datagram, group) : LastSocketError();
    if (error.IsSuccess()) {
      sent = true;
    } else {
      lastError = error;
      Trace("multicast from %s failed (error %u)", interface.ToText().c_str(), error.Code());
    }
  }
  SendFrom(DNetAddr());
  if (sent) return CLSTATUS_SUCCESS;
  return !lastError.IsSuccess() ? lastError : CLSTATUS_UNKNOWN;
}

bool DClientChannel::SendFrom(const DNetAddr& interface) {
  // The null address selects INADDR_ANY, which gives the choice of interface back to the system.
  const in_addr ip = interface.IsNull() ? in_addr{htonl(INADDR_ANY)} : InAddrOf(interface);
  return !platform::NoteSysFailure(
      setsockopt(m_socket.Get(), IPPROTO_IP, IP_MULTICAST_IF, &ip, sizeof ip) != 0,
      "setsockopt(IP_MULTICAST_IF)");
}

ClStatus DClientChannel::SendDatagram(std::span<const uint8_t> datagram,
                                      const DNetAddr& destination) {
  sockaddr_in to{};
  destination.ToSocketAddress(reinterpret_cast<sockaddr*>(&to), sizeof to);
  const ssize_t sent = sendto(m_socket.Get(), datagram.data(), datagram.size(), 0,
                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent < 0 ? SocketErrorFromErrno(errno) : CLSTATUS_SUCCESS;
}

ClStatus DClientChannel::Receive(DConmanMsg* message, uint32_t timeoutMs, DNetAddr* source,
                                 size_t* length) {
  message->ResetStatus();
  if (!m_socket) return m_startError;
  // Without a stop event the second entry has no descriptor and poll passes it over.
  pollfd p[2] = {{m_socket.Get(), POLLIN, 0}, {m_stop ? m_stop->PollFd() : -1, POLLIN, 0}};
  int ready;
  do {
    ready = poll(p, 2, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return CLSTATUS_CMTIMEOUT;
  if (ready < 0) return SocketErrorFromErrno(errno);
  // The stop is looked at before the socket, so it wins when a datagram is waiting too; that
  // datagram stays unread.
  if (p[1].revents != 0) return CLSTATUS_CANCELLED;
  const std::span<uint8_t> buffer = message->ReceiveBuffer();
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_TRUNC makes the call return the datagram's real size even when it exceeds the buffer.
  // MSG_DONTWAIT keeps it from blocking if the datagram poll announced is gone by now.
  const ssize_t n = recvfrom(m_socket.Get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n < 0) return SocketErrorFromErrno(errno);
  *source = DNetAddr::FromSocketAddress(reinterpret_cast<sockaddr*>(&from), fromLength);
  *length = static_cast<size_t>(n);
  // Only the bytes that arrived in the buffer are traced. A 900-byte datagram in a 512-byte buffer
  // traces 512 bytes, sets *length to 900 and returns WSAEMSGSIZE.
  TraceWrite(buffer.data(), std::min(*length, buffer.size()), &source->Form(), TRACE_RECEIVED);
  return *length > buffer.size() ? WSAEMSGSIZE : CLSTATUS_SUCCESS;
}
