/*
 * Puts the words of the help text and the manual page into constant tables and binds them into one
 * description, which main passes both to its help answer and to its usage errors.
 */
#include "trayui/harrowui_usage.h"

namespace trayui {
namespace {

using cmdline::DocEntry;
using Lines = std::string_view[];

// The alias leaves the array bound open, so each table takes its length from its own initializer:
// three forms here.
constexpr Lines kForms = {"[--connect-attempts N] [--connect-spacing-ms MS] [QT-OPTION...]", "-h|--help",
                          "--version"};
// Neighbouring literals join into one string and only a comma starts the next, so this table holds
// two entries.
constexpr Lines kText = {
    "harrowui is the tray monitor of the Trevel diagnostics server (harrowd) for the user of a "
    "desktop session: an icon in the notification area that turns from a blue disc to an orange "
    "triangle when the server has a technical report ready, with a menu to open the report pages, "
    "to change the server's settings (Properties), to reset the icon and to show the program's "
    "version. Alerts the server raises for the user come as desktop notifications and message "
    "boxes.",
    "It reaches the server's AST object, starting a registered harrowd, and ends with an error "
    "when every attempt fails. One copy runs per user session: a second one brings the first "
    "one's open dialog forward and exits. SIGTERM and SIGINT end it. It also takes the options "
    "of the Qt toolkit, such as -platform and -display.",
};
// The limits are repeated here in words, while ParseOptions applies them: a count of 0 is raised
// to 1 attempt. A change there needs one here.
constexpr DocEntry kOptions[] = {
    {"--connect-attempts N", "how often to try to reach the server (default 5, at least 1)"},
    {"--connect-spacing-ms MS", "the pause after a failed attempt, in ms (default 10000)"},
    cmdline::kHelpOption,
    cmdline::kVersionOption,
};
constexpr DocEntry kExit[] = {
    {"0", "it ended on SIGTERM or SIGINT, or another copy runs"},
    {"1", "it could not reach the server (once its message box is closed)"},
    {"2", "the command line is wrong"},
};
constexpr DocEntry kEnvironment[] = {
    {"TREVEL_ROOT", "the machine root whose diagnostics server it watches (default /var/lib/trevel)"},
};
constexpr Lines kSeeAlso = {"harrowd(8)", "trevel(8)"};

// Designated initializers must follow the order in which the struct declares its members.
constexpr cmdline::ProgramDoc kHarrowui = {
    .name = "harrowui",
    .section = 1,
    .summary = "the tray monitor of the Trevel diagnostics server",
    .synopsis = kForms,
    .description = kText,
    .options = kOptions,
    .exitStatus = kExit,
    .environment = kEnvironment,
    .seeAlso = kSeeAlso,
};

}  // namespace

const cmdline::ProgramDoc& HarrowuiDoc() { return kHarrowui; }

}  // namespace trayui
