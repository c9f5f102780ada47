// `trevel ctl`: sends a control code to the configuration manager of the machine root.
// Exit status 0 when sent, 1 when it does not run, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int CtlCommand(int argc, char** argv);

}  // namespace tools
