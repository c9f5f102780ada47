// The host's own internet addresses as node addresses, whether an address is one of them, and
// the node's local address: the configured "LocalAddress" parameter or the host's first address.
// Safe for concurrent use: every call reads the registry and the interface list afresh.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "node/netaddr.h"
#include "service/params.h"

inline constexpr size_t kAllHostAddresses = std::numeric_limits<size_t>::max();

// The addresses as node addresses (length 6, family 2, port 0) in the order given, 127.0.0.1
// left out, at most `limit`.
std::vector<DNetAddr> HostAddressesFrom(std::span<const Ipv4Bytes> ips, size_t limit);

// HostAddressesFrom over this host's interfaces; nothing when they cannot be read.
std::optional<std::vector<DNetAddr>> ListHostAddresses(size_t limit = kAllHostAddresses);

// True when `address` has the IPv4 address of one of `host` (ports are not compared), or when
// the host's list is empty or unknown: the check cannot be made and is passed.
bool IsAmongHostAddresses(const DNetAddr& address,
                          const std::optional<std::vector<DNetAddr>>& host);
bool IsLocalAddress(const DNetAddr& address);

// The node's own address: with `useConfigured` a valid configured address wins; otherwise the
// first of `hostFirst`. False when the configured value was present but unusable, or when the
// host address was needed and there is none; `out` then still holds the host's address if any,
// else the empty address.
bool ChooseLocalAddress(const LocalSetting& configured, bool useConfigured,
                        const std::optional<std::vector<DNetAddr>>& hostFirst, DNetAddr* out);

// ChooseLocalAddress over the registry and this host's interfaces. Start-up passes
// useConfigured = true when it creates a cloud and false when it compares the recorded address
// with the host's current one.
bool ReadLocalAddress(DNetAddr* out, bool useConfigured);
