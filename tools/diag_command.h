// trevel diag: the diagnostics server of this machine, through its AST object: its State (read,
// or set), a technical report, the State changes as they come, and the registered classes.
// Owned by the main thread of the command.
#pragma once

namespace tools {

int DiagCommand(int argc, char** argv);

}  // namespace tools
