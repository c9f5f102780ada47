// The host's network interfaces as the configuration manager needs them: a hardware adapter
// address that makes permanent node identifiers unique, and the host's own IPv4 addresses. Every
// query reads the interface list afresh (getifaddrs); the choice among the entries is made by
// pure functions, so that tests can hand them any list.
// Safe for concurrent use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

using HwAddr = std::array<uint8_t, 6>;
using Ipv4Addr = std::array<uint8_t, 4>;  // a.b.c.d in the order written

// One link-layer (AF_PACKET) entry of the interface list.
struct LinkEntry {
  std::string name;
  bool loopback = false;
  size_t length = 0;  // meaningful bytes of the hardware address
  std::array<uint8_t, 8> addr{};
};

// The first entry, in list order, whose address is a usable adapter address: six bytes long, not
// of a loopback interface, and not a placeholder (all zero, or "DEST" followed by two zeros).
std::optional<HwAddr> ChooseAdapterAddress(std::span<const LinkEntry> links);

// The link-layer entries in interface order; empty when the list cannot be read (the cause is
// the calling thread's LastSysFailure()).
std::optional<std::vector<LinkEntry>> ListLinks();

// ChooseAdapterAddress over this host's links.
std::optional<HwAddr> QueryAdapterAddress();

// The IPv4 addresses of this host's interfaces, in interface order and including loopback
// addresses; empty when the list cannot be read (the cause is in LastSysFailure()).
std::optional<std::vector<Ipv4Addr>> ListIpv4Addresses();

}  // namespace platform
