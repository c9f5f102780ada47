/*
 * Turns the host's interface list into port-0 node addresses and picks or checks the local one.
 * HostAddressesFrom, IsAmongHostAddresses and ChooseLocalAddress work only on their arguments; the
 * other functions fetch live data and pass it to them.
 */
#include "client/hostaddrs.h"

#include <algorithm>

#include "platform/net.h"

namespace {

constexpr Ipv4Bytes kLoopbackIp = {127, 0, 0, 1};
// Host addresses carry the port and the IPv4 address, as a datagram's source does.
constexpr uint16_t kHostAddrLength = 6;

}  // namespace

std::vector<DNetAddr> HostAddressesFrom(std::span<const Ipv4Bytes> ips, size_t limit) {
  std::vector<DNetAddr> addrs;
  for (const Ipv4Bytes& ip : ips) {
    // Counts kept addresses, not inputs: with limit 1, loopback followed by another address still
    // yields that other one.
    if (addrs.size() >= limit) break;
    if (ip != kLoopbackIp) addrs.push_back(DNetAddr::Inet(kHostAddrLength, ip, 0));
  }
  return addrs;
}

std::optional<std::vector<DNetAddr>> ListHostAddresses(size_t limit) {
  const std::optional<std::vector<platform::Ipv4Addr>> ips = platform::ListIpv4Addresses();
  if (!ips) return std::nullopt;
  return HostAddressesFrom(*ips, limit);
}

bool IsAmongHostAddresses(const DNetAddr& address,
                          const std::optional<std::vector<DNetAddr>>& host) {
  if (!host || host->empty()) return true;
  return std::find(host->begin(), host->end(), address) != host->end();
}

bool IsLocalAddress(const DNetAddr& address) {
  return IsAmongHostAddresses(address, ListHostAddresses());
}

bool ChooseLocalAddress(const LocalSetting& configured, bool useConfigured,
                        const std::optional<std::vector<DNetAddr>>& hostFirst, DNetAddr* out) {
  if (useConfigured && configured.addr) {
    *out = DNetAddr(*configured.addr);
    return true;
  }
  const bool haveHost = hostFirst && !hostFirst->empty();
  *out = haveHost ? hostFirst->front() : DNetAddr();
  // An invalid configured value fails the call only under useConfigured; otherwise having a host
  // address decides.
  return haveHost && !(useConfigured && configured.invalidValue);
}

bool ReadLocalAddress(DNetAddr* out, bool useConfigured) {
  const LocalSetting configured =
      useConfigured ? ReadConfiguredLocalAddress() : LocalSetting{std::nullopt, false};
  // One address is enough, as only the front is used; the interfaces are read even when a
  // configured address wins.
  return ChooseLocalAddress(configured, useConfigured, ListHostAddresses(1), out);
}
