// The 18-byte network address form, as the registry and the trace file hold it: u16 length and
// u16 family (little-endian), then 14 data bytes; for the internet family the data begin with the
// port and the IPv4 address, both in network byte order. Pure functions over those bytes, shared
// by the parameters, the trace and its readers.
// Thread-compatible: callers synchronise (plain values and pure functions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr size_t kAddrFormSize = 18;
inline constexpr size_t kAddrFormDataSize = 14;
inline constexpr uint16_t kAddrFamilyInet = 2;

using AddrForm = std::array<uint8_t, kAddrFormSize>;
using Ipv4Bytes = std::array<uint8_t, 4>;  // a.b.c.d in the order written

// The fields of the form, read for the internet family.
struct InetAddrView {
  uint16_t length = 0;  // meaningful data bytes after the family
  uint16_t family = 0;
  uint16_t port = 0;    // host order
  Ipv4Bytes ip{};
};

InetAddrView ViewAddrForm(const AddrForm& form);

// An internet address in the form.
AddrForm MakeInetAddrForm(uint16_t length, Ipv4Bytes ip, uint16_t port);

// An address of any family whose length is data.size(). REQUIRES: data.size() <= 14.
AddrForm MakeAddrForm(uint16_t family, std::span<const uint8_t> data);

// The meaningful data bytes: the first min(length, 14).
std::span<const uint8_t> AddrFormData(const AddrForm& form);

// A stored value of at most 18 bytes as the form, its missing tail zero (a short value fills the
// leading fields). False, leaving `out` alone, when the value is longer.
bool AddrFormFromBytes(std::span<const uint8_t> bytes, AddrForm* out);

// Family 2 and a length of 6 to 14.
bool IsValidInetAddr(const AddrForm& form);

// The IPv4 address lies in 224.0.0.0/4.
bool IsClassDAddr(const AddrForm& form);

bool IsZeroAddr(const AddrForm& form);

// "10.1.2.3:7358" for the internet family; "#" and two hex digits per data byte for another
// family; "???" for a length past the data; "<null>" for length 0.
std::string AddrFormText(const AddrForm& form);
