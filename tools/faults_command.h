// `trevel faults show | set | clear | call`: the fault file of the machine root, which the
// fault-insertion test library of a cairnd started with "LoadTcl" re-reads whenever it changes.
// Exit status 0 when done, 1 when the file cannot be read, parsed or written, 2 for bad
// arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int FaultsCommand(int argc, char** argv);

}  // namespace tools
