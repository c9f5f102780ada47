/*
 * Reads the interface list and turns its entries into LinkEntry values or IPv4 addresses.
 * QueryAdapterAddress joins two halves: ListLinks gathers the AF_PACKET entries, and
 * ChooseAdapterAddress picks one without a system call. IfaddrsList owns the raw list and frees it
 * on return, so the results are copies. A failed read gives nullopt, but a list without matching
 * entries gives an empty vector.
 */
#include "platform/net.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/syscall.h"

namespace platform {
namespace {

// What some network stacks report for an adapter that has no address of its own.
constexpr HwAddr kDestPlaceholder = {'D', 'E', 'S', 'T', 0, 0};

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

std::optional<IfaddrsList> ReadInterfaceList() {
  ifaddrs* list = nullptr;
  if (NoteSysFailure(getifaddrs(&list) != 0, "getifaddrs")) return std::nullopt;
  return IfaddrsList(list);
}

bool IsUsableAdapterAddress(const LinkEntry& link) {
  // The length must be exactly six: a longer address is refused here, not cut to its first six
  // bytes.
  if (link.loopback || link.length != HwAddr{}.size()) return false;
  HwAddr addr;
  std::copy_n(link.addr.begin(), addr.size(), addr.begin());
  return addr != HwAddr{} && addr != kDestPlaceholder;
}

LinkEntry LinkEntryOf(const ifaddrs& entry) {
  const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
  LinkEntry out;
  out.name = entry.ifa_name;
  out.loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
  // sll_halen can exceed the eight bytes kept, as with the 20-byte addresses of InfiniBand, so the
  // copy is bounded. The length is then 8, which is still not six, and the entry is not chosen.
  out.length = std::min<size_t>(link->sll_halen, out.addr.size());
  std::copy_n(link->sll_addr, out.length, out.addr.begin());
  return out;
}

}  // namespace

std::optional<HwAddr> ChooseAdapterAddress(std::span<const LinkEntry> links) {
  for (const LinkEntry& link : links) {
    if (!IsUsableAdapterAddress(link)) continue;
    HwAddr addr;
    std::copy_n(link.addr.begin(), addr.size(), addr.begin());
    return addr;
  }
  return std::nullopt;
}

std::optional<std::vector<LinkEntry>> ListLinks() {
  std::optional<IfaddrsList> list = ReadInterfaceList();
  if (!list) return std::nullopt;
  std::vector<LinkEntry> links;
  for (const ifaddrs* entry = list->get(); entry; entry = entry->ifa_next) {
    // getifaddrs may leave ifa_addr null for an interface without an address, so it is tested
    // before the family is read.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_PACKET) {
      links.push_back(LinkEntryOf(*entry));
    }
  }
  return links;
}

std::optional<HwAddr> QueryAdapterAddress() {
  const std::optional<std::vector<LinkEntry>> links = ListLinks();
  if (!links) return std::nullopt;
  return ChooseAdapterAddress(*links);
}

std::optional<std::vector<Ipv4Addr>> ListIpv4Addresses() {
  std::optional<IfaddrsList> list = ReadInterfaceList();
  if (!list) return std::nullopt;
  std::vector<Ipv4Addr> addrs;
  for (const ifaddrs* entry = list->get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    Ipv4Addr addr;
    std::memcpy(addr.data(), &inet->sin_addr, addr.size());
    addrs.push_back(addr);
  }
  return addrs;
}

}  // namespace platform
