/*
 * Holds the constant text that describes cairnd's command line and gathers it into one document,
 * which main passes both to the help and version answer and to the usage error.
 */
#include "cairnd/cairnd_usage.h"

namespace {

using cmdline::DocEntry;
using Lines = std::string_view[];

constexpr Lines kForms = {"", "-h|--help", "--version"};
// Adjacent literals join into one string, so each piece needs its trailing space; only the comma
// after "shutdown)." starts the second element.
constexpr Lines kText = {
    "cairnd is the configuration manager of one node of a Trevel cloud: it decides with the other "
    "nodes who belongs to the cloud and keeps the node directory the anchors replicate consistent. "
    "It needs the node's engine (vortand) running in the same machine root, and runs until it is "
    "stopped: by SIGTERM, or by a control code (trevel ctl stop, leave or shutdown).",
    "At its start it creates or joins the cloud that trevel setup prepared (the values CloudName "
    "and StartupMode), or rejoins the cloud it belonged to. It talks to the cloud by multicast and "
    "unicast UDP on the address LocalAddress names, else on every address of the host. What it "
    "does and why a start failed is in the event log (trevel events).",
};
constexpr DocEntry kOptions[] = {cmdline::kHelpOption, cmdline::kVersionOption};
// These are the process's statuses, not the service's own exit codes: a failed start gives
// kExitStartFailed (1) inside DConmanSvc, but main turns it into 2. Keep them in step with main.
constexpr DocEntry kExit[] = {
    {"0", "it stopped in order"},
    {"1", "it could not run at all (another copy runs in the machine root)"},
    {"2", "the start failed, or the run ended on a failure (the event log says why); or the command "
          "line is wrong"},
};
constexpr DocEntry kEnvironment[] = {
    {"TREVEL_ROOT", "the machine root (default /var/lib/trevel)"},
};
constexpr DocEntry kFiles[] = {
    {"$TREVEL_ROOT/registry.db", "the registry: the start-up values and the node directory"},
    {"$TREVEL_ROOT/log/Vortan.evt", "the event log"},
    {"$TREVEL_ROOT/run/", "the control endpoint and the engine's socket"},
};
constexpr Lines kSeeAlso = {"trevel(8)", "vortand(8)", "harrowd(8)"};

// Designated initialisers must follow the order in which ProgramDoc declares its members.
constexpr cmdline::ProgramDoc kCairnd = {
    .name = "cairnd",
    .section = 8,
    .summary = "the configuration manager of a Trevel node",
    .synopsis = kForms,
    .description = kText,
    .options = kOptions,
    .exitStatus = kExit,
    .environment = kEnvironment,
    .files = kFiles,
    .seeAlso = kSeeAlso,
};

}  // namespace

// The reference stays valid for the whole process, since the table is a compile-time constant with
// static storage.
const cmdline::ProgramDoc& CairndDoc() { return kCairnd; }
