// The service's two UDP sockets. The service socket is bound to the node's own IPv4 address on a
// port the system chooses; every datagram the service sends leaves through it, and its multicasts
// leave by that address's interface. The multicast socket receives the group's traffic (and
// unicasts to the group's port) on the node's interface. Both take the interface address from
// the caller, so that a node can be placed on any one interface of a host.
// Safe for concurrent use (every call makes its own socket).
#pragma once

#include "node/netaddr.h"
#include "platform/unique_fd.h"

// Bound to local's IPv4 address with port 0, IP_MULTICAST_IF on that address. An invalid
// descriptor on failure, the failing call and its errno in the thread's LastSysFailure().
// REQUIRES: local's IPv4 address is not 0.0.0.0.
platform::UniqueFd OpenServiceSocket(const DNetAddr& local);

// SO_REUSEADDR, bound to the wildcard address with the group's port, member of the group on
// local's interface, IP_MULTICAST_IF on local's address. Failure as above.
// REQUIRES: neither the group's nor local's IPv4 address is 0.0.0.0.
platform::UniqueFd OpenMulticastSocket(const DNetAddr& group, const DNetAddr& local);
