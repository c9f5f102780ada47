// DNetAddr: a node's network address as the directory records it. It is the 18-byte address
// form of service/addr_form.h (u16 length and family, little-endian, then 14 data bytes held as
// the system's socket address holds them), with the conversions to and from socket addresses and
// the equality the cloud uses: two internet addresses are the same node address when their IPv4
// addresses are equal, whatever their ports.
// Thread-compatible: callers synchronise (a plain value).
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>

#include "service/addr_form.h"

class DNetAddr {
 public:
  // All zero: no address.
  DNetAddr() = default;
  // The registry form, exactly.
  explicit DNetAddr(const AddrForm& form) : m_form(form) {}
  // An internet address; `port` in host order.
  static DNetAddr Inet(uint16_t length, Ipv4Bytes ip, uint16_t port);
  // The address of another family, or one read from a message: length = data.size().
  // REQUIRES: data.size() <= kAddrFormDataSize.
  static DNetAddr FromFamilyAndData(uint16_t family, std::span<const uint8_t> data);
  // A socket address of `length` bytes: the family copied, and length - 2 data bytes, the
  // length first cut to 8 for the internet family (port and IPv4 address) and the data to 14.
  // Lengths below 3 give the empty address.
  static DNetAddr FromSocketAddress(const sockaddr* address, socklen_t length);

  // Zero-fills `size` bytes at `buffer`, then writes the family and the first
  // min(Length(), size - 2) data bytes. REQUIRES: size >= 2.
  void ToSocketAddress(sockaddr* buffer, socklen_t size) const;
  const AddrForm& Form() const { return m_form; }

  uint16_t Length() const { return ViewAddrForm(m_form).length; }
  uint16_t Family() const { return ViewAddrForm(m_form).family; }
  // The meaningful data bytes: the first min(Length(), 14).
  std::span<const uint8_t> Data() const { return AddrFormData(m_form); }
  // Internet family: port (host order) and IPv4 address.
  uint16_t Port() const { return ViewAddrForm(m_form).port; }
  Ipv4Bytes Ip() const { return ViewAddrForm(m_form).ip; }

  // No address at all (length 0).
  bool IsNull() const { return Length() == 0; }
  // Family 2 and a length of 6 to 14: an address a node can have.
  bool IsValidNodeAddr() const { return IsValidInetAddr(m_form); }
  // The IPv4 address lies in 224.0.0.0/4.
  bool IsMulticast() const { return IsClassDAddr(m_form); }
  // "10.1.2.3:7358"; "#0102ab" for another family; "???" for a length past the data; "<null>".
  std::string ToText() const { return AddrFormText(m_form); }

  // Same family; internet: same IPv4 address (port and length ignored); other families: the
  // same length and the same data bytes.
  friend bool operator==(const DNetAddr& a, const DNetAddr& b);

 private:
  AddrForm m_form{};
};
static_assert(sizeof(DNetAddr) == kAddrFormSize);
