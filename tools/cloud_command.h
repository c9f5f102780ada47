// `trevel cloud`: the read-only questions of the protocol through the client engine: which anchor
// answers, every node with its facts, one node's facts. Multicasts leave from --from, else the
// machine root's LocalAddress, else every host address; the group is its MulticastAddress. With
// --json the answer is one JSON object (tools/json_output.h).
// Exit status 0 on success, 1 when the cloud gives no (good) answer, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int CloudCommand(int argc, char** argv);

}  // namespace tools
