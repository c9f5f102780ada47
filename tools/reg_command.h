// `trevel reg`: query, set and delete registry keys and values of the machine root, or with
// --node NAME those of another member of the cloud, through its diagnostics server.
// Exit status 0 on success, 1 when the key or value does not exist or the node cannot be
// reached, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int RegCommand(int argc, char** argv);

}  // namespace tools
