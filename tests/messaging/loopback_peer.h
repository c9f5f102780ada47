// A peer of the node under test on the loopback interface: a UDP socket bound to 127.0.0.1 whose
// multicasts leave only through the loopback interface with a time-to-live of 0, so nothing a
// test sends can leave the host; it sends datagrams and waits, with a deadline, for the next.
// Thread-compatible: callers synchronise (a responder thread owns its own peer).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "node/netaddr.h"
#include "platform/unique_fd.h"
#include "wire/protocol.h"

namespace testmsg {

inline constexpr Ipv4Bytes kLoopback = {127, 0, 0, 1};
// Administratively scoped test groups; never the cloud's default group.
inline constexpr Ipv4Bytes kReceiveTestGroup = {239, 255, 73, 59};
inline constexpr Ipv4Bytes kClientTestGroup = {239, 255, 73, 60};
inline constexpr std::chrono::milliseconds kReplyDeadline{10'000};

inline DNetAddr LoopbackAddr(uint16_t port = 0) { return DNetAddr::Inet(6, kLoopback, port); }

class LoopbackPeer {
 public:
  // Bound to 127.0.0.1 with a port the system picks; with `group` (its port included) it also
  // receives that group's datagrams on the loopback interface.
  explicit LoopbackPeer(std::optional<DNetAddr> group = std::nullopt);
  // Bound to `ip`, another address of the loopback network (127.0.0.0/8): a host elsewhere, as
  // its datagrams' source shows it.
  explicit LoopbackPeer(Ipv4Bytes ip);

  const DNetAddr& Address() const { return m_address; }
  int Fd() const { return m_fd.Get(); }

  void Send(std::span<const uint8_t> datagram, const DNetAddr& to);
  // Finishes `message` and sends it.
  void Send(DConmanMsg& message, const DNetAddr& to);
  // The next datagram within `deadline`; nothing when none came.
  std::optional<std::vector<uint8_t>> ReceiveBytes(
      std::chrono::milliseconds deadline = kReplyDeadline, DNetAddr* from = nullptr);
  // The next datagram as a validated message; nothing when none came or it is not well formed.
  std::optional<DConmanMsg> Receive(std::chrono::milliseconds deadline = kReplyDeadline,
                                    DNetAddr* from = nullptr);

 private:
  static platform::UniqueFd OpenSocket();
  // Binds to `ip` and `port` (0: the system picks); the port bound.
  uint16_t Bind(Ipv4Bytes ip, uint16_t port);

  platform::UniqueFd m_fd;
  DNetAddr m_address;
};

// A message of this protocol as the tests build them: the leading elements, then the cloud name
// when one is given.
DConmanMsg TestMessage(uint16_t tag, uint32_t sequence, DClid sender, const char* cloud,
                       uint16_t capacity = 1024);

}  // namespace testmsg
