// `trevel diag filter show|set`: the settings by which the diagnostics server of this machine
// decides which events call for a report ("Severity Level", "Filter Event List") and whether a
// report gathers every node ("Data Collection Flag"). show prints one line each, as set takes
// them: "severity N", "ignore LIST", "all-nodes on|off" (with --json one object: "severity",
// "ignore", "all_nodes"). The server reads them at its next event.
// Owned by the main thread of the command.
#pragma once

namespace tools {

int DiagFilterCommand(int argc, char** argv);

}  // namespace tools
