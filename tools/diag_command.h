// trevel diag: the diagnostics server of this machine, through its AST object: its State (read,
// or set), a technical report, the State changes as they come, and the registered classes; and
// the server's settings (tools/diag_filter_command.h).
// Owned by the main thread of the command.
#pragma once

namespace tools {

int DiagCommand(int argc, char** argv);

}  // namespace tools
