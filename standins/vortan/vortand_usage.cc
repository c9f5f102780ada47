/*
 * Holds vortand's help text as constant tables, gathered into one ProgramDoc that VortandDoc hands
 * out. The program's main passes it to the code that answers help and version requests and to the
 * one that reports a wrong command line. The text repeats defaults and exit codes that other code
 * decides, so a change there has to be made here too.
 */
#include "standins/vortan/vortand_usage.h"

namespace {

using cmdline::DocEntry;
using Lines = std::string_view[];

constexpr Lines kForms = {"[--daemon]", "-h|--help", "--version"};
// Adjacent literals join into one string, so only the commas separate the two paragraphs; dropping
// the first would merge them without an error.
constexpr Lines kText = {
    "vortand is the engine of a Trevel node, which its configuration manager cairnd drives: it "
    "keeps the node's copy of the cloud's directory, watches the other nodes by a multicast "
    "heartbeat, tracks the cloud's quorum and picks nodes. It serves the engine device and its administration "
    "channel (trevel engine) on sockets of the machine root until SIGTERM or SIGINT. One engine runs "
    "per machine root.",
    "The heartbeat goes to the group and port of the values HeartbeatGroup and HeartbeatPort "
    "(VortanParams; default 231.1.1.2, 7359), on the interface HeartbeatInterface names, else on "
    "the node's own address.",
};
constexpr DocEntry kOptions[] = {
    {"--daemon",
     "detach from the terminal first, and return only once the engine serves its sockets (or has "
     "failed to)"},
    cmdline::kHelpOption,
    cmdline::kVersionOption,
};
// Status 1 is what Fail in vortand_main.cc returns when detaching, taking the pid file or opening
// the engine fails.
constexpr DocEntry kExit[] = {
    {"0", "it stopped on SIGTERM or SIGINT"},
    {"1", "it could not start (its reason on standard error), or another engine runs"},
    {"2", "the command line is wrong"},
};
constexpr DocEntry kEnvironment[] = {
    {"TREVEL_ROOT", "the machine root (default /var/lib/trevel)"},
};
constexpr DocEntry kFiles[] = {
    {"$TREVEL_ROOT/run/vortand.pid", "the running engine's process id, locked while it runs"},
    {"$TREVEL_ROOT/run/", "the engine device and administration sockets"},
};
constexpr Lines kSeeAlso = {"cairnd(8)", "trevel(8)"};

// Designated initializers must follow the order in which ProgramDoc declares its members.
constexpr cmdline::ProgramDoc kVortand = {
    .name = "vortand",
    .section = 8,
    .summary = "the engine of a Trevel node",
    .synopsis = kForms,
    .description = kText,
    .options = kOptions,
    .exitStatus = kExit,
    .environment = kEnvironment,
    .files = kFiles,
    .seeAlso = kSeeAlso,
};

}  // namespace

// The reference stays valid for the whole process, since kVortand has static storage.
const cmdline::ProgramDoc& VortandDoc() { return kVortand; }
