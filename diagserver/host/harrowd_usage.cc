/*
 * Holds the program's help as constant tables, joined into one ProgramDoc that main uses both to
 * answer the help and version options and to word its usage errors. The tables only describe:
 * argument parsing, exit codes and paths are decided elsewhere and have to be kept in step by
 * hand.
 */
#include "diagserver/host/harrowd_usage.h"

namespace harrowd {
namespace {

using cmdline::DocEntry;
using Lines = std::string_view[];

// The registration tokens are alternatives in one form because main acts on the first one given.
constexpr Lines kForms = {"", "-RegServer|-Service|-UnregServer", "-h|--help", "--version"};
// A comma ends each paragraph; literals without one between them are joined into a single text.
constexpr Lines kText = {
    "harrowd is the diagnostics server of a Trevel node. It watches the event log, builds a "
    "technical report (a set of cabinet files, gathered from every node of the cloud when its "
    "settings say so) after an event its filter lets through, raises its State to ReportReady, "
    "and alerts the users of the node's tray monitors (harrowui). It serves its objects "
    "on a local socket of the machine root, and to the other members of its cloud over TLS with the "
    "cloud key.",
    "Without an argument it runs: as a service when it is registered as one and systemd started it, "
    "else as a local server that ends when its clients have released their last object. It is "
    "started on demand when a caller activates one of its classes. SIGTERM and SIGINT stop it.",
    "The registration arguments may also begin with / and are read in any case.",
};
// TokenOf in harrowd_main.cc matches these words from its own list, so a new token has to be added
// in both places.
constexpr DocEntry kOptions[] = {
    {"-RegServer", "register the server's classes with this program as their local server, and exit"},
    {"-Service",
     "register it as a service instead, writing the systemd units harrowd.service and "
     "harrowd.socket (the TCP socket the other nodes reach), and exit"},
    {"-UnregServer", "remove the registration and the service, and exit"},
    cmdline::kHelpOption,
    cmdline::kVersionOption,
};
// 167 repeats kAlreadyRunning from module.h, which Start returns when the process lock is not
// obtained.
constexpr DocEntry kExit[] = {
    {"0", "it stopped, or the registration was done"},
    {"2", "it is not registered, or the command line is wrong"},
    {"167", "another copy runs in the machine root"},
    {"other", "the error code of a registration that failed"},
};
// UnitFolder treats an empty TREVEL_SYSTEMD_DIR like an unset one and uses the default.
constexpr DocEntry kEnvironment[] = {
    {"TREVEL_ROOT", "the machine root (default /var/lib/trevel)"},
    {"TREVEL_SYSTEMD_DIR", "where -Service writes the units (default /etc/systemd/system)"},
};
constexpr DocEntry kFiles[] = {
    {"$TREVEL_ROOT/run/", "the server's local socket"},
    {"$TREVEL_ROOT/log/AST/TechReport/", "the technical reports (below the log folder, which the "
                                          "value RootDirectory may move)"},
    {"$TREVEL_ROOT/keys/cloud.key", "the cloud key"},
};
constexpr Lines kSeeAlso = {"trevel(8)", "harrowui(1)", "cairnd(8)"};

// Designated initialisers must follow the order in which ProgramDoc declares its fields.
constexpr cmdline::ProgramDoc kHarrowd = {
    .name = "harrowd",
    .section = 8,
    .summary = "the diagnostics server of a Trevel node",
    .synopsis = kForms,
    .description = kText,
    .options = kOptions,
    .exitStatus = kExit,
    .environment = kEnvironment,
    .files = kFiles,
    .seeAlso = kSeeAlso,
};

}  // namespace

const cmdline::ProgramDoc& HarrowdDoc() { return kHarrowd; }

}  // namespace harrowd
