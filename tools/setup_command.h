// `trevel setup create|join NAME [--anchor]`: prepares the machine root's next start of cairnd as
// a setup tool does: "CloudName" and "StartupMode" under Engine\Parameters, and the setup signal
// counter Engine\SetupSignal "SetupSignal" at 0, which cairnd bumps at every successful start.
// Exit status 0 when written, 1 when the registry cannot be written, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int SetupCommand(int argc, char** argv);

}  // namespace tools
