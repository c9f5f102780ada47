/*
 * Holds the texts that describe trevel and its commands as constant tables, and prints a command's
 * usage when its arguments are wrong. Each command has small arrays for its forms, description,
 * sub-commands and options; a row of kCommands ties them together under the command's name, and
 * kTrevel adds the parts about the whole program. TrevelDoc() hands kTrevel to tools/trevel.cc,
 * which finds a command's row by name, prints help from it and asserts that the row exists. A
 * command added to the dispatch table there therefore needs a row here under the same name.
 * Nothing changes after compilation, so no order of calls matters.
 */
#include "tools/usage.h"

#include <cstdio>
#include <string>

#include "platform/assert.h"

namespace {

using cmdline::CommandDoc;
using cmdline::DocEntry;
using cmdline::ProgramDoc;
using Lines = std::string_view[];

// --- cab ----------------------------------------------------------------------------------------

constexpr Lines kCabForms = {
    "cab create [--max-size BYTES] [--folder-threshold BYTES] NAME_PATTERN FILE...",
    "cab list FILE",
};
// Adjacent literals without a comma between them join into one string, so this array has a single
// element. The space before a closing quote is what keeps the words on either side of a break
// apart.
constexpr Lines kCabText = {
    "Packs files into a set of cabinet files, as the technical report packs its files, and lists "
    "such a set.",
};
// The first string of an entry is the sub-command with its arguments, the second its explanation.
// The table goes into the command's row in kCommands, from where tools/trevel.cc also passes it to
// cmdline::AsksForHelp, so it serves more than printing.
constexpr DocEntry kCabCommands[] = {
    {"create NAME_PATTERN FILE...",
     "packs the files, each under its bare name, into cabinets named NAME_PATTERN with %d replaced "
     "by the cabinet number from 1 (disks Disk1, Disk2, ...)"},
    {"list FILE", "the cabinets of the set from the cabinet FILE on, found by name in its folder"},
};
// An entry starts with the option as it is typed, followed by the name of its value if it takes
// one. By these defaults a folder that reaches its threshold is larger than two full cabinets: 2 x
// 1440000 = 2880000, less than 3000000.
constexpr DocEntry kCabOptions[] = {
    {"--max-size BYTES", "a cabinet ends at BYTES (default 1440000, at least 80000)"},
    {"--folder-threshold BYTES", "a folder ends after BYTES of compressed data (default 3000000)"},
};

// --- cloud --------------------------------------------------------------------------------------

constexpr Lines kCloudForms = {
    "cloud [--from IP] [--timeout MS] [--json] find-anchor CLOUD",
    "cloud [--from IP] [--timeout MS] [--json] list CLOUD",
    "cloud [--from IP] [--timeout MS] [--json] facts CLOUD NODE",
    "cloud [--from IP] [--timeout MS] [--json] facts CLOUD --clid X.Y",
};
// The exit status is described here because a cloud that gives no answer counts as a failure of
// the command, under the general meaning of 1 in kTrevelExit.
constexpr Lines kCloudText = {
    "Asks the anchors of the cloud CLOUD by multicast, as any program of the cloud may ask them. "
    "Exit status 1, with the status's name and text, when the cloud gives no answer.",
};
// facts has two entries because its node can be given in two ways, by name or by identifier; each
// matches a form of its own in kCloudForms.
constexpr DocEntry kCloudCommands[] = {
    {"find-anchor CLOUD", "the anchor of CLOUD that answers first"},
    {"list CLOUD", "every node of CLOUD with its facts"},
    {"facts CLOUD NODE", "the facts of the node named NODE"},
    {"facts CLOUD --clid X.Y", "the facts of the node with that identifier"},
};
// By this wording one request to a silent cloud can take 4 x 2000 = 8000 ms at the default
// timeout. The numbers are plain text, so a change to them here changes only what the user reads.
constexpr DocEntry kCloudOptions[] = {
    {"--from IP",
     "multicast from the interface with this address (default: the machine root's LocalAddress, "
     "else every address of the host)"},
    {"--timeout MS", "wait this long for each reply (default 2000); a request is sent 4 times"},
    {"--json", "the answer as one JSON object"},
};

// --- ctl ----------------------------------------------------------------------------------------

constexpr Lines kCtlForms = {
    "ctl stop [--anchor|--no-anchor]", "ctl leave", "ctl dir-instance", "ctl shutdown", "ctl code N",
};
// ctl takes no options for the command as a whole, so its row in kCommands passes {} in place of
// an option table; the switches of stop stand in the entry of stop below.
constexpr Lines kCtlText = {
    "Sends a control code to the cairnd of the machine root. Exit status 1 when cairnd is not "
    "running there.",
};
// The entries follow the order of kCtlForms. stop and leave both end with the service stopped, but
// only leave makes the node forget its cloud, and their texts name the cases in which a node does
// less than was asked.
constexpr DocEntry kCtlCommands[] = {
    {"stop [--anchor|--no-anchor]",
     "stop the configuration manager; --anchor: a non-anchor becomes an anchor at its next start "
     "(StartupMode 0x100); --no-anchor: an anchor gives its role up on the way out, unless it is "
     "the only one"},
    {"leave",
     "leave the cloud and forget it (its start-up values and directory go), then stop; the cloud's "
     "only node ends the cloud; without the cloud's quorum, or as the last anchor of a cloud with "
     "non-anchors, the node only stops"},
    {"dir-instance", "bump the directory instance and resynchronise the engine (anchors)"},
    {"shutdown", "stop as for a system shutdown"},
    {"code N", "send control code N (decimal or 0x...)"},
};

// --- diag ---------------------------------------------------------------------------------------

constexpr Lines kDiagForms = {
    "diag [--node NODE] state [NoError|ReportReady]",
    "diag [--node NODE] report [--all]",
    "diag [--node NODE] watch",
    "diag classes",
    "diag filter show|set ...",
};
// Two servers can be meant here, the local one or another member's, and the choice is made by
// --node alone; classes and filter do not take it, as kDiagOptions says.
constexpr Lines kDiagText = {
    "Asks the diagnostics server of the machine root, starting it when it is registered and not "
    "running, or with --node the server of that member of the cloud.",
};
// filter has only a pointer here because it is documented as a command of its own, "diag filter",
// with a separate row in kCommands.
constexpr DocEntry kDiagCommands[] = {
    {"state [NoError|ReportReady]", "the server's State, after setting it when a value is given"},
    {"report [--all]", "a technical report of the node (--all: of every node of the cloud)"},
    {"watch", "every change of the State, until interrupted"},
    {"classes", "the registered classes of the server, with the program that serves each"},
    {"filter", "the server's event filter and report settings (trevel diag filter --help)"},
};
// The exception in brackets has to agree with kDiagForms, where the forms of classes and filter
// stand without --node.
constexpr DocEntry kDiagOptions[] = {
    {"--node NODE", "ask the server of the member NODE of this node's cloud (not for classes and filter)"},
};

// The forms of a command within a command start with both of its words, the same two that make up
// its name "diag filter" in kCommands. tools/trevel.cc counts the space in that name to know how
// many words to skip.
constexpr Lines kDiagFilterForms = {
    "diag filter show [--json]",
    "diag filter set [--severity 1|2|4] [--ignore NAME[;NAME...]] [--all-nodes on|off]",
};
// Describes the three settings in the order in which kDiagFilterOptions lists the options that
// change them: severity, ignored names, all nodes.
constexpr Lines kDiagFilterText = {
    "The diagnostics server's settings in the machine root: the highest event type that makes a "
    "report, the event names (or parts of names) whose events never do, and whether a report "
    "gathers every node of the cloud. set prints the settings it leaves.",
};
// show and set share one option table, so the option that belongs to show says so in its own text.
constexpr DocEntry kDiagFilterCommands[] = {
    {"show", "print the settings"},
    {"set", "change the settings the options give"},
};
// The severity is a threshold and not a set of bits: 2 covers errors and warnings, 4 covers all
// three types, and a sum such as 3 is not among the values offered.
constexpr DocEntry kDiagFilterOptions[] = {
    {"--json", "show: the settings as one JSON object"},
    {"--severity 1|2|4", "1: errors make a report, 2: also warnings, 4: also information"},
    {"--ignore NAME[;NAME...]", "the events whose names hold one of these never make a report"},
    {"--all-nodes on|off", "whether a report gathers every node of the cloud"},
};

// --- engine -------------------------------------------------------------------------------------

constexpr Lines kEngineForms = {
    "engine status [--json]", "engine pick ID", "engine resync INSTANCE", "engine event SUBTYPE ARG [KIND]",
};
// Exit status 1 covers two cases, an engine that does not run and one that refuses the request.
constexpr Lines kEngineText = {
    "Asks the stand-in engine (vortand) of the machine root through its administration channel. "
    "Exit status 1 when it is not running or refuses.",
};
// Apart from status, which only asks, these entries post an event to the engine. event is the
// general form, in which the caller gives the subtype and argument that pick and resync settle by
// themselves.
constexpr DocEntry kEngineCommands[] = {
    {"status [--json]", "phase, quorum, directory copy, last picks and inclination"},
    {"pick ID", "post a PickNode event for pick identifier ID"},
    {"resync INSTANCE", "post a ResyncNodeDir event for directory instance INSTANCE"},
    {"event SUBTYPE ARG [KIND]", "post any event record (for tests)"},
};
// The option applies to one sub-command only, so its text begins with that sub-command's name; the
// tables have no other place for such a limit.
constexpr DocEntry kEngineOptions[] = {
    {"--json", "status: the status as one JSON object"},
};

// --- events -------------------------------------------------------------------------------------

constexpr Lines kEventsForms = {
    "events [-f] [--since N] [--json]",
    "events write [--type TYPE] [--source NAME] EVENT [INSERT...]",
};
// Listing is what events does without a sub-command, which is why this text speaks of the list
// alone and write has a text of its own.
constexpr Lines kEventsText = {
    "Lists the event log of the machine root, each record with its message.",
};
// Only write appears here, since the plain listing has no word of its own. Its details are in the
// row "events write" of kCommands.
constexpr DocEntry kEventsCommands[] = {
    {"write", "append an event (trevel events write --help)"},
};
// The JSON differs with -f because an array needs a closing bracket, which a listing that waits
// for more records does not reach; one object per line can be read as it comes.
constexpr DocEntry kEventsOptions[] = {
    {"-f", "keep waiting for new records until interrupted"},
    {"--since N", "begin at record N (default 1)"},
    {"--json", "the records as one JSON array; with -f one JSON object per line"},
};

// Spells out the values of --type, which the shorter form in kEventsForms leaves as TYPE.
constexpr Lines kEventsWriteForms = {
    "events write [--type error|warning|information] [--source NAME] EVENT [INSERT...]",
};
// The event can be given by name or by number, and the strings after it are optional, as the
// brackets in the form show.
constexpr Lines kEventsWriteText = {
    "Appends an event to the event log of the machine root and prints its record number: EVENT is "
    "a name of the event table (CMEV_..., PAVFSEV_..., ...) or an identifier as a number, each "
    "INSERT one of its strings.",
};
// Without --type the type follows from the identifier itself, so the same EVENT gets the same type
// unless the caller overrides it.
constexpr DocEntry kEventsWriteOptions[] = {
    {"--type error|warning|information", "the event's type (default: the identifier's severity)"},
    {"--source NAME", "the event's source (default Vortan)"},
};

// --- faults -------------------------------------------------------------------------------------

constexpr Lines kFaultsForms = {
    "faults show",
    "faults set CODE COUNT DELAY [MASK [ARG3]] [FIRING]",
    "faults set CUT_WIRE A=MEMBERS [B=MEMBERS] [FIRING]",
    "faults clear [CODE]",
    "faults call CALLBACK [ARGUMENT...]",
};
// Names the condition under which the faults work at all: the service must have been started with
// the LoadTcl value. The commands go through a file, so their effect may lag by up to the 200 ms
// given here.
constexpr Lines kFaultsText = {
    "Arms the fault-insertion test library of a cairnd started with the ConmanParams value LoadTcl "
    "= 1. The file is faults.txt in the machine root, read again within 200 ms of a change; the "
    "results of calls go to faults.log beside it.",
};
// The mask values are single bits and can be added: 0x02 + 0x04 = 0x06 picks client requests and
// notices, and the five together make 0x9E. COUNT 0 means dropping a message, so it is not the
// same as disarming a code, for which there is clear. CUT_WIRE has a second entry because its
// arguments can also be written as member lists.
constexpr DocEntry kFaultsCommands[] = {
    {"show", "the armed faults, the calls, and the results of the calls that ran"},
    {"set CODE COUNT DELAY [MASK [ARG3]] [FIRING]",
     "arm CODE (MAIN_RECV, MAIN_XMIT, CLIENT_RECV, CLIENT_XMIT, CUT_WIRE) with its four arguments "
     "(missing ones are 0): COUNT copies to send, or 0 to drop a received message; DELAY in ms; "
     "MASK of message classes for the service's hooks (0x02 client requests, 0x04 notices, 0x08 "
     "updates, 0x10 pick node, 0x80 others). FIRING: always (default), never, or a chance from 0 "
     "to 1"},
    {"set CUT_WIRE A=MEMBERS [B=MEMBERS] [FIRING]",
     "cut the cloud in two by member lists (A=0,1 B=2,3): members hear only their own side"},
    {"clear [CODE]", "disarm CODE, or every code"},
    {"call CALLBACK [ARGUMENT...]",
     "TclFail STATUS TEXT, TclFail1 TEXT or LoseAnchority: run the callback once in cairnd; prints "
     "the call's id, which heads its line of results"},
};

// --- key ----------------------------------------------------------------------------------------

constexpr Lines kKeyForms = {
    "key generate", "key show-fingerprint", "key import FILE", "key rotate [--finish]",
};
// One key is shared by the whole cloud, so what the commands below do on one node has to be
// matched on the others.
constexpr Lines kKeyText = {
    "The cloud key, which every connection between the diagnostics servers of a cloud presents "
    "and accepts. Keys live in the machine root's keys/ folder, readable by their owner only.",
};
// The entries describe a rotation whose order matters: rotate on one node, import the new key on
// every other node, and only then rotate --finish on each. Between the steps both keys are
// accepted; finishing earlier would shut out a node that still presents the old key.
constexpr DocEntry kKeyCommands[] = {
    {"generate", "a new cloud key becomes this node's only key (a new cloud)"},
    {"show-fingerprint",
     "the SHA-256 fingerprints of the keys held: the current one, and the previous one while a "
     "rotation runs"},
    {"import FILE",
     "the key of FILE (another node's keys/cloud.key, copied out of band) becomes the current key; "
     "a different key held so far stays accepted"},
    {"rotate",
     "a new key becomes the current one, the old one stays accepted; copy keys/cloud.key to every "
     "other node and import it there"},
    {"rotate --finish", "end a rotation on this node: the previous key is no longer accepted"},
};

// --- reg ----------------------------------------------------------------------------------------

constexpr Lines kRegForms = {
    "reg [--node NODE] query KEY [NAME]",
    "reg [--node NODE] set KEY NAME TYPE DATA",
    "reg [--node NODE] delete KEY NAME",
    "reg [--node NODE] delete KEY --tree",
};
// Two strings here, so two elements: the comma after the line on REG_MULTI_SZ ends the first, and
// the exit status stands apart. Backslashes are doubled for the compiler, so the user reads
// HKLM\Software and \0.
constexpr Lines kRegText = {
    "Reads and writes the registry of the machine root. KEY is a full path such as "
    "HKLM\\Software\\Tarvo\\Trevel (HKLM, HKCU, HKCR); TYPE is REG_SZ, REG_EXPAND_SZ, REG_BINARY "
    "(hex), REG_DWORD (decimal or 0x...) or REG_MULTI_SZ (items joined by \\0).",
    "Exit status 1 when the key or value does not exist, or the node cannot be reached.",
};
// delete has two entries because the third word decides how much goes: a NAME removes one value,
// --tree the key and everything below it.
constexpr DocEntry kRegCommands[] = {
    {"query KEY [NAME]", "print the key's values (NAME TYPE DATA) and sub-keys, or the one value NAME"},
    {"set KEY NAME TYPE DATA", "write a value, creating missing keys"},
    {"delete KEY NAME", "delete a value"},
    {"delete KEY --tree", "delete the key with everything below it"},
};
// The path needs doubled backslashes here too. The limits apply to a remote registry only, so the
// wider range of KEY in kRegText holds without --node.
constexpr DocEntry kRegOptions[] = {
    {"--node NODE",
     "the registry of that member of the cloud, through its diagnostics server: "
     "HKLM\\Software\\Tarvo\\Trevel only, written only where that node's RemoteRegistryWrite "
     "(HKCR\\AppID of harrowd) allows"},
};

// --- scan ---------------------------------------------------------------------------------------

constexpr Lines kScanForms = {
    "scan announce [--delay SECONDS] [--kind 0|1|2] [--message TEXT]",
    "scan show",
};
// Speaks of the announcement in the singular: announce writes it and show prints the one that
// stands.
constexpr Lines kScanText = {
    "The announcement of a scan of the pooled drive, which the diagnostics servers of the cloud "
    "show their users.",
};
// The options below belong to announce; show takes none, as kScanForms shows.
constexpr DocEntry kScanCommands[] = {
    {"announce", "write the announcement of this computer and user"},
    {"show", "print the announcement that stands"},
};
// The kinds differ in how many values go into TEXT: 0 fills in four, 1 leaves out the start, 2
// fills in nothing. The start that --delay moves is thus filled in with kind 0 only.
constexpr DocEntry kScanOptions[] = {
    {"--delay SECONDS", "the scan starts SECONDS after now (default 0)"},
    {"--kind 0|1|2",
     "0 (default) fills user, computer, now and start into TEXT, 1 the first three, 2 shows TEXT "
     "as it stands"},
    {"--message TEXT", "the text (default: the server's announcement text)"},
};

// --- setup --------------------------------------------------------------------------------------

constexpr Lines kSetupForms = {
    "setup create CLOUD [--anchor]",
    "setup join CLOUD [--anchor] [--key FILE]",
};
// The counter tells whether a prepared start has happened: setup sets it to 0, the first
// successful start makes it 1, the next one 2.
constexpr Lines kSetupText = {
    "Prepares the next start of cairnd. CLOUD is 1 to 30 characters. Writes CloudName and "
    "StartupMode under HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine\\Parameters and sets the "
    "setup signal counter (Engine\\SetupSignal, value SetupSignal) to 0; cairnd adds 1 at every "
    "successful start.",
};
// Both sub-commands only prepare; the cloud is created or joined when cairnd next starts, so the
// texts name that moment.
constexpr DocEntry kSetupCommands[] = {
    {"create CLOUD",
     "the node creates the cloud CLOUD at cairnd's next start, with a new cloud key (the creator is "
     "always the cloud's first anchor)"},
    {"join CLOUD", "the node joins the cloud CLOUD at cairnd's next start"},
};
// Each text says which sub-command its option matters to. --anchor is accepted by create as well
// but changes nothing there, because a creator is an anchor in any case.
constexpr DocEntry kSetupOptions[] = {
    {"--anchor", "join: as an anchor, else as a non-anchor (create: changes nothing)"},
    {"--key FILE", "join: the cloud's key (a copy of a member's keys/cloud.key)"},
};

// --- status and trace ---------------------------------------------------------------------------

constexpr Lines kStatusForms = {"status [--json]"};
// The exit status answers the question of health by itself, so a script can test it without
// reading the output.
constexpr Lines kStatusText = {
    "This node and its cloud: role, quorum and votes, the directory instance, every member as the "
    "engine sees it, the diagnostics server's State and the last technical report. Exit status 0 "
    "when the node runs in a cloud with quorum, 1 when it does not.",
};
// status has no sub-commands, so its row in kCommands passes {} for them and this table for its
// options.
constexpr DocEntry kStatusOptions[] = {
    {"--json", "the status as one JSON object"},
};

// An array with a single form still needs the braces, since its length is taken from the
// initializer.
constexpr Lines kTraceForms = {"trace FILE"};
// trace has neither sub-commands nor options, and its row in kCommands passes {} for both.
constexpr Lines kTraceText = {
    "Prints the records of the binary trace file FILE one by one, each message decoded. Exit status "
    "1 when FILE is not a trace file or ends in a damaged record.",
};

// --- trevel -------------------------------------------------------------------------------------

constexpr CommandDoc kCommands[] = {
    {"cab", "pack files into cabinet files, list a set of cabinets", kCabForms, kCabText, kCabCommands,
     kCabOptions},
    {"cloud", "ask a cloud: find-anchor, list, facts", kCloudForms, kCloudText, kCloudCommands, kCloudOptions},
    {"ctl", "send a control code to cairnd (stop, leave, shutdown, ...)", kCtlForms, kCtlText, kCtlCommands, {}},
    {"diag", "the diagnostics server: state, report, watch, classes, filter", kDiagForms, kDiagText,
     kDiagCommands, kDiagOptions},
    {"diag filter", "", kDiagFilterForms, kDiagFilterText, kDiagFilterCommands, kDiagFilterOptions},
    {"engine", "the stand-in engine: status, pick, resync, event", kEngineForms, kEngineText, kEngineCommands,
     kEngineOptions},
    {"events", "list the event log, -f follows new events; write appends one", kEventsForms, kEventsText,
     kEventsCommands, kEventsOptions},
    {"events write", "", kEventsWriteForms, kEventsWriteText, {}, kEventsWriteOptions},
    {"faults", "arm the fault-insertion library: show, set, clear, call", kFaultsForms, kFaultsText,
     kFaultsCommands, {}},
    {"key", "the cloud key: generate, show-fingerprint, import, rotate", kKeyForms, kKeyText, kKeyCommands, {}},
    {"reg", "query, set and delete registry keys and values", kRegForms, kRegText, kRegCommands, kRegOptions},
    {"scan", "announce a scan of the pooled drive, show the announcement", kScanForms, kScanText, kScanCommands,
     kScanOptions},
    {"setup", "prepare the next start: create or join a cloud", kSetupForms, kSetupText, kSetupCommands,
     kSetupOptions},
    {"status", "this node and its cloud at a glance; exit 1 without quorum", kStatusForms, kStatusText, {},
     kStatusOptions},
    {"trace", "print the records of a binary trace file", kTraceForms, kTraceText, {}, {}},
};

// These forms stand without the word trevel, as the forms of the commands do; they begin with what
// the user types after it.
constexpr Lines kTrevelForms = {"COMMAND [ARGUMENT...]", "COMMAND -h|--help", "-h|--help", "--version"};
// Several machine roots can share one host, so the text explains TREVEL_ROOT before any command is
// described.
constexpr Lines kTrevelText = {
    "trevel administers one node of a Trevel cloud: its configuration manager cairnd, its engine, "
    "its diagnostics server harrowd and the cloud it belongs to. It works on the machine root "
    "$TREVEL_ROOT, the folder that holds the node's registry, sockets and logs; several machine "
    "roots on one host are several independent machines.",
};
// Only describes the options. AnswerProgramOption in tools/trevel.cc compares the words itself, so
// an option added here is not recognised until it is handled there.
constexpr DocEntry kTrevelOptions[] = {cmdline::kHelpOption, cmdline::kVersionOption};
// 2 is the status for which the code uses kExitUsage, returned by Usage in tools/trevel.cc and by
// UsageError below; this text has to follow that constant.
constexpr DocEntry kTrevelExit[] = {
    {"0", "the command did what it was asked"},
    {"1", "it failed, or what it was asked about is not there or not healthy (as each command says)"},
    {"2", "the command line is wrong; the reason and the usage go to standard error"},
};
// The default path is text for the reader; nothing in this table sets it.
constexpr DocEntry kTrevelEnvironment[] = {
    {"TREVEL_ROOT", "the machine root (default /var/lib/trevel)"},
};
// $TREVEL_ROOT stays in the paths as written, so the texts hold for whichever machine root is in
// use.
constexpr DocEntry kTrevelFiles[] = {
    {"$TREVEL_ROOT/registry.db", "the registry"},
    {"$TREVEL_ROOT/log/Vortan.evt", "the event log"},
    {"$TREVEL_ROOT/keys/", "the cloud keys"},
};
// Manual pages with their section in brackets, in the same numbering as .section in kTrevel.
constexpr Lines kTrevelSeeAlso = {"cairnd(8)", "harrowd(8)", "vortand(8)", "harrowui(1)"};

// Designated initializers must follow the order in which ProgramDoc declares its members, so a new
// field goes in at its declared place. The arrays named here have static storage and last as long
// as the program.
constexpr ProgramDoc kTrevel = {
    .name = "trevel",
    .section = 8,
    .summary = "the administration command line of a Trevel node",
    .synopsis = kTrevelForms,
    .description = kTrevelText,
    .commands = kCommands,
    .options = kTrevelOptions,
    .exitStatus = kTrevelExit,
    .environment = kTrevelEnvironment,
    .files = kTrevelFiles,
    .seeAlso = kTrevelSeeAlso,
};

}  // namespace

// The reference is to a constant with static storage, so a caller may keep it, and it can be used
// even while other static objects are being set up.
const ProgramDoc& TrevelDoc() { return kTrevel; }

// Looks for the row whose name equals command as a whole, so a command within a command has to
// pass both words: "diag filter" finds that row, "diag" the one above it. The result can be
// returned directly as the command's exit status.
int UsageError(std::string_view command, std::string_view message) {
  const CommandDoc* doc = nullptr;
  // No early exit is needed, because the names in the table differ and at most one row matches.
  for (const CommandDoc& c : kCommands) {
    if (c.name == command) doc = &c;
  }
  // A string_view need not end in a NUL, so it is printed with %.*s, whose length argument must be
  // an int.
  TREVEL_ASSERT_F(doc != nullptr, "command=%.*s", static_cast<int>(command.size()), command.data());
  // The usage text is a temporary that lives until fprintf has returned, which keeps c_str()
  // valid.
  std::fprintf(stderr, "trevel %.*s: %.*s\n%s", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data(), cmdline::CommandUsageText(kTrevel, *doc).c_str());
  return kExitUsage;
}
