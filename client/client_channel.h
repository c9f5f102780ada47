// DClientChannel: the requesting side's own UDP socket, apart from the service's. A datagram for
// a group leaves once from every interface address of the host (or of the caller's list), so the
// cloud hears the requester on whichever network it sits; receiving waits with a time limit and
// tells a datagram too large for the buffer from other failures.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "node/netaddr.h"
#include "platform/sync.h"
#include "platform/unique_fd.h"
#include "service/status_type.h"
#include "wire/protocol.h"

class DClientChannel {
 public:
  // A UDP socket bound to the wildcard address on a port the system picks. When that fails the
  // socket error is kept in StartError() and every send fails with it.
  DClientChannel();

  ClStatus StartError() const { return m_startError; }
  // Where the socket is bound; the empty address when it could not be.
  DNetAddr Address() const;

  // The interface addresses a multicast leaves from, instead of the host's addresses read at
  // every send.
  void SetMulticastInterfaces(std::vector<DNetAddr> interfaces);

  // Finishes `message` and sends it: to a group once from every interface address (success when
  // one copy went out), else once. Success, the message's status, or the last socket error
  // (CLSTATUS_UNKNOWN when there was none to send from).
  ClStatus Send(DConmanMsg& message, const DNetAddr& destination);

  // One datagram into `message`'s buffer within `timeoutMs`: success with its source and length,
  // CLSTATUS_CMTIMEOUT, WSAEMSGSIZE when it was larger than the buffer (its first part is in the
  // buffer, and *length is its real size), CLSTATUS_CANCELLED while the stop event is signalled,
  // or another socket error.
  ClStatus Receive(DConmanMsg* message, uint32_t timeoutMs, DNetAddr* source, size_t* length);

  // A stop that ends every wait for a datagram at once while it is signalled, so that a service
  // on its way out is not held up by answers that will not come. Borrowed until replaced; null
  // for none.
  void SetStopEvent(const platform::Event* stop) { m_stop = stop; }

 private:
  ClStatus SendMulticast(std::span<const uint8_t> datagram, const DNetAddr& group);
  // Success or the socket error.
  ClStatus SendDatagram(std::span<const uint8_t> datagram, const DNetAddr& destination);
  bool SendFrom(const DNetAddr& interface);

  platform::UniqueFd m_socket;
  ClStatus m_startError;
  std::optional<std::vector<DNetAddr>> m_interfaces;
  const platform::Event* m_stop = nullptr;
};
