// `trevel cloud`: asks a cloud the read-only questions of the configuration manager's protocol
// through the client engine: which anchor answers, every node with its facts, one node's facts.
// Multicasts leave from the address given with --from, else the machine root's LocalAddress,
// else every address of the host; the group is the machine root's MulticastAddress.
// Exit status 0 on success, 1 when the cloud gives no (good) answer, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int CloudCommand(int argc, char** argv);

}  // namespace tools
