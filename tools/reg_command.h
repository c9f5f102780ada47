// `trevel reg`: query, set and delete registry keys and values of the machine root.
// Exit status 0 on success, 1 when the key or value does not exist, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int RegCommand(int argc, char** argv);

}  // namespace tools
