/*
 * Translates between socket addresses and the node's own address form, and defines when two
 * addresses are equal. Both directions treat a socket address as a two-byte family followed by raw
 * data, which the assertions below hold the platform to.
 */
#include "node/netaddr.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "platform/assert.h"

namespace {

// The socket address keeps its family in the first two bytes and its data after them.
constexpr size_t kSockFamilySize = sizeof(sa_family_t);
static_assert(kSockFamilySize == 2 && offsetof(sockaddr, sa_data) == kSockFamilySize);
// Port and IPv4 address after the family.
constexpr size_t kInetSockLength = kSockFamilySize + 6;
static_assert(offsetof(sockaddr_in, sin_addr) + sizeof(in_addr) == kInetSockLength);

}  // namespace

DNetAddr DNetAddr::Inet(uint16_t length, Ipv4Bytes ip, uint16_t port) {
  return DNetAddr(MakeInetAddrForm(length, ip, port));
}

DNetAddr DNetAddr::FromFamilyAndData(uint16_t family, std::span<const uint8_t> data) {
  return DNetAddr(MakeAddrForm(family, data));
}

DNetAddr DNetAddr::FromSocketAddress(const sockaddr* address, socklen_t length) {
  size_t usable = length;
  if (usable <= kSockFamilySize) return DNetAddr();
  // An IPv4 address arrives as 16 bytes with padding; cutting it to 8 leaves port and address, 6
  // data bytes.
  if (address->sa_family == AF_INET) usable = std::min(usable, kInetSockLength);
  const size_t dataLength = std::min(usable - kSockFamilySize, kAddrFormDataSize);
  const auto* bytes = reinterpret_cast<const uint8_t*>(address);
  return FromFamilyAndData(address->sa_family, {bytes + kSockFamilySize, dataLength});
}

void DNetAddr::ToSocketAddress(sockaddr* buffer, socklen_t size) const {
  // Also keeps the subtraction below from wrapping round.
  TREVEL_ASSERT_F(size >= kSockFamilySize, "size=%u", static_cast<unsigned>(size));
  // Bytes past the copied data, such as IPv4 padding, stay zero.
  std::memset(buffer, 0, size);
  buffer->sa_family = Family();
  const std::span<const uint8_t> data = Data();
  const size_t count = std::min(data.size(), size_t{size} - kSockFamilySize);
  std::memcpy(reinterpret_cast<uint8_t*>(buffer) + kSockFamilySize, data.data(), count);
}

bool operator==(const DNetAddr& a, const DNetAddr& b) {
  if (a.Family() != b.Family()) return false;
  // IPv4 addresses are equal whatever their ports or lengths, so one host matches itself across
  // sockets. Other families need equal length and data.
  if (a.Family() == kAddrFamilyInet) return a.Ip() == b.Ip();
  if (a.Length() != b.Length()) return false;
  return std::ranges::equal(a.Data(), b.Data());
}
