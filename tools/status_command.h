// `trevel status [--json]`: one screen for this node and its cloud: the cloud's name, this node's
// role and votes, quorum with the votes up of all anchor votes, the directory instance, every
// member as the engine sees it (with its address from the directory), the diagnostics server's
// State and the last technical report. The server is asked only when it runs; it is not started.
// Exit status 0 when the node runs in a cloud with quorum, 1 when not, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int StatusCommand(int argc, char** argv);

}  // namespace tools
