// Who may reach a machine's object servers over the local socket: root and the owner of the
// machine root, trusted with everything a server serves locally, and the members of its group
// (primary or supplementary), whom a server may serve less, as the peer's credentials show them.
// (Over the network only the cloud key decides, on loopback as on any other address.) Safe for
// concurrent use (pure functions).
#pragma once

#include <sys/types.h>

namespace com {

enum class LocalPeer { kRefused, kGroupMember, kTrusted };

// The peer of a local connection, from its credentials (SO_PEERCRED).
LocalPeer ClassifyLocalPeer(uid_t uid, gid_t gid, pid_t pid);

}  // namespace com
