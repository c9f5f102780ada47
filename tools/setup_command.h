// `trevel setup create|join NAME [--anchor] [--key FILE]`: prepares the machine root's next start
// of cairnd as a setup tool does: "CloudName" and "StartupMode" under Engine\Parameters, and the
// setup signal counter Engine\SetupSignal "SetupSignal" at 0, which cairnd bumps at every
// successful start. `create` makes a new cloud key; `join --key FILE` takes the cloud's key from
// FILE (a copy of a member's keys/cloud.key, brought out of band); a join without it keeps the
// keys the node holds, and the node reaches no other node's servers until it has the cloud's.
// Exit status 0 when written, 1 when the registry or the key cannot be written, 2 for bad
// arguments (and for a key file that is no cloud key).
// Owned by the command line's main thread.
#pragma once

namespace tools {

int SetupCommand(int argc, char** argv);

}  // namespace tools
