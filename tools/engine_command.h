// `trevel engine`: the stand-in engine's administration channel. `status` prints the engine's
// state (with --json as one JSON object, tools/json_output.h); `pick ID`, `resync INSTANCE` and
// `event SUBTYPE ARG [KIND]` make it post an engine event.
// Exit status 0 when done, 1 when the engine does not run or refused, 2 for bad arguments.
// Owned by the command line's main thread.
#pragma once

namespace tools {

int EngineCommand(int argc, char** argv);

}  // namespace tools
