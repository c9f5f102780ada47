// Who may reach a machine's object servers. Over the local socket: root, the owner of the
// machine root, and the members of its group (primary or supplementary), as the peer's
// credentials show them. Over the network the cloud decides (the server's own check); only the
// loopback addresses are this machine's own. Safe for concurrent use (pure functions).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace com {

// The peer of a local connection, from its credentials (SO_PEERCRED).
bool IsLocalPeerAllowed(uid_t uid, gid_t gid, pid_t pid);

bool IsLoopback(const sockaddr_storage& address);

}  // namespace com
