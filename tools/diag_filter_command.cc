#include "tools/diag_filter_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "diagserver/settings/sentrel_settings.h"
#include "platform/terminal_text.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

bool AllNodes(const harrowd::SentrelSettings& settings) { return (settings.dataCollectionFlag & 0xFF) != 0; }

int ShowJson() {
  const harrowd::SentrelSettings settings = harrowd::ReadSentrelSettings();
  PrintJson({{"severity", settings.severityLevel},
             {"ignore", settings.filterEventList},
             {"all_nodes", AllNodes(settings)}});
  return kExitOk;
}

int Show() {
  const harrowd::SentrelSettings settings = harrowd::ReadSentrelSettings();
  // The list may have been set by anyone the server lets change it: it reaches the terminal escaped.
  std::printf("severity %u\nignore %s\nall-nodes %s\n", settings.severityLevel,
              platform::TerminalSafe(settings.filterEventList).c_str(),
              AllNodes(settings) ? "on" : "off");
  return kExitOk;
}

// Compares whole strings, so "3" and "02" are refused. *level changes only on success; "4" gives
// '4' - '0' = 4.
bool ParseSeverity(const char* text, uint32_t* level) {
  for (const char* known : {"1", "2", "4"}) {
    if (std::strcmp(text, known) == 0) {
      *level = static_cast<uint32_t>(known[0] - '0');
      return true;
    }
  }
  return false;
}

bool ParseSwitch(const char* text, uint32_t* flag) {
  const bool on = std::strcmp(text, "on") == 0;
  if (!on && std::strcmp(text, "off") != 0) return false;
  *flag = on ? 1 : 0;
  return true;
}

// What `set` changes; the rest stays as the settings hold it.
struct Changes {
  std::optional<uint32_t> severity;
  std::optional<std::string> ignore;
  std::optional<uint32_t> allNodes;
};

// Why the words are not options of `set`, or nothing. Read before the settings are, so that a
// command line it cannot take touches nothing.
std::optional<std::string> ParseChanges(int argc, char** argv, Changes* changes) {
  for (int i = 0; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option != "--severity" && option != "--ignore" && option != "--all-nodes") return "unknown option " + option;
    if (i + 1 == argc) return option + " needs a value";
    const char* value = argv[i + 1];
    uint32_t number = 0;
    if (option == "--severity") {
      if (!ParseSeverity(value, &number)) return std::string("severity is 1, 2 or 4");
      changes->severity = number;
    } else if (option == "--ignore") {
      changes->ignore = value;
    } else {
      if (!ParseSwitch(value, &number)) return std::string("all-nodes is on or off");
      changes->allNodes = number;
    }
  }
  return std::nullopt;
}

int Set(int argc, char** argv) {
  if (argc == 0) return UsageError("diag filter", "nothing to set");
  Changes changes;
  if (const std::optional<std::string> error = ParseChanges(argc, argv, &changes)) {
    return UsageError("diag filter", *error);
  }
  harrowd::SentrelSettings settings = harrowd::ReadSentrelSettings();
  settings.severityLevel = changes.severity.value_or(settings.severityLevel);
  settings.filterEventList = changes.ignore.value_or(settings.filterEventList);
  settings.dataCollectionFlag = changes.allNodes.value_or(settings.dataCollectionFlag);
  if (!harrowd::WriteSentrelSettings(settings)) {
    std::fprintf(stderr, "trevel diag filter: cannot write the settings to the registry\n");
    return kExitFailed;
  }
  return Show();
}

}  // namespace

int DiagFilterCommand(int argc, char** argv) {
  if (argc >= 1 && std::strcmp(argv[0], "show") == 0 && argc == 1) return Show();
  if (argc == 2 && std::strcmp(argv[0], "show") == 0 && std::strcmp(argv[1], "--json") == 0) return ShowJson();
  if (argc >= 1 && std::strcmp(argv[0], "set") == 0) return Set(argc - 1, argv + 1);
  return UsageError("diag filter", "show or set expected");
}

}  // namespace tools
