// trevel: the administration command line of a machine root.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "diagserver/registry/remote_registry_client.h"
#include "platform/assert.h"
#include "tools/cab_command.h"
#include "tools/cloud_command.h"
#include "tools/ctl_command.h"
#include "tools/diag_command.h"
#include "tools/engine_command.h"
#include "tools/events_command.h"
#include "tools/faults_command.h"
#include "tools/key_command.h"
#include "tools/reg_command.h"
#include "tools/scan_command.h"
#include "tools/setup_command.h"
#include "tools/status_command.h"
#include "tools/trace_command.h"
#include "tools/usage.h"

namespace {

// A row of the dispatch table: main compares name with the whole first word, and run gets only the
// words after it, so its argv[0] is an argument and not a program name.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// What each command does, and its usage, is in TrevelDoc().
constexpr Command kCommands[] = {
    {"cab", tools::CabCommand},       {"cloud", tools::CloudCommand}, {"ctl", tools::CtlCommand},
    {"diag", tools::DiagCommand},     {"engine", tools::EngineCommand}, {"events", tools::EventsCommand},
    {"faults", tools::FaultsCommand}, {"key", tools::KeyCommand},     {"reg", tools::RegCommand},
    {"scan", tools::ScanCommand},     {"setup", tools::SetupCommand}, {"status", tools::StatusCommand},
    {"trace", tools::TraceCommand},
};

// For a command line that names no command of the table; UsageError in tools/usage.cc is the
// counterpart for a known command.
int Usage(const char* message) {
  std::fprintf(stderr, "trevel: %s\n%s", message, cmdline::UsageText(TrevelDoc()).c_str());
  return kExitUsage;
}

// `trevel -h`, `trevel --help`, `trevel --version`; nothing for any other first word.
std::optional<int> AnswerProgramOption(const char* word) {
  if (std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0) {
    std::fputs(cmdline::UsageText(TrevelDoc()).c_str(), stdout);
    return 0;
  }
  if (std::strcmp(word, "--version") == 0) {
    std::fputs(cmdline::VersionText("trevel").c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

// The usage of the command that `words` name, printed when the words ask for it.
bool AnswerCommandHelp(std::span<char* const> words) {
  const cmdline::CommandDoc* doc = cmdline::FindCommand(TrevelDoc(), words);
  // main calls this only for a name in its table, so a failure here means that TrevelDoc() has no
  // entry for that name.
  TREVEL_ASSERT_F(doc != nullptr, "command=%s", words[0]);
  // Skips the words of the name itself: "diag filter" holds one space, so 1 + 1 = 2 words are left
  // out of the search for a help request.
  const size_t named = static_cast<size_t>(std::count(doc->name.begin(), doc->name.end(), ' ')) + 1;
  if (!cmdline::AsksForHelp(words.subspan(named), doc->options, doc->commands)) return false;
  std::fputs(cmdline::CommandUsageText(TrevelDoc(), *doc).c_str(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("missing command");
  if (const std::optional<int> answered = AnswerProgramOption(argv[1])) return *answered;
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Answered before the registry is installed, so help needs neither that nor the command's own
    // code.
    if (AnswerCommandHelp({argv + 1, static_cast<size_t>(argc - 1)})) return 0;
    harrowd::InstallRemoteRegistry();
    // For `trevel cab list FILE` argc is 4, and run gets 2 words: list and FILE.
    return c.run(argc - 2, argv + 2);
  }
  // The joined string lives until the end of this statement, so c_str() stays valid while Usage
  // prints it.
  return Usage((std::string("unknown command ") + argv[1]).c_str());
}
