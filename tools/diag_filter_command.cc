#include "tools/diag_filter_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "diagserver/settings/sentrel_settings.h"
#include "platform/terminal_text.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char kUsage[] =
    "usage: trevel diag filter show [--json]\n"
    "       trevel diag filter set [--severity 1|2|4] [--ignore NAME[;NAME...]] [--all-nodes on|off]\n"
    "The diagnostics server's settings in the machine root (TREVEL_ROOT): the highest event type\n"
    "that makes a report (1 errors, 2 also warnings, 4 also information), the event names (or parts\n"
    "of names) whose events never do, and whether a report gathers every node of the cloud.\n";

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

int Set(int argc, char** argv) {
  if (argc == 0) return UsageError("diag filter", "nothing to set", kUsage);
  harrowd::SentrelSettings settings = harrowd::ReadSentrelSettings();
  for (int i = 0; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 == argc) return UsageError("diag filter", option + " needs a value", kUsage);
    const char* value = argv[i + 1];
    if (option == "--severity") {
      if (!ParseSeverity(value, &settings.severityLevel)) return UsageError("diag filter", "severity is 1, 2 or 4", kUsage);
    } else if (option == "--ignore") {
      settings.filterEventList = value;
    } else if (option == "--all-nodes") {
      if (!ParseSwitch(value, &settings.dataCollectionFlag)) return UsageError("diag filter", "all-nodes is on or off", kUsage);
    } else {
      return UsageError("diag filter", "unknown option " + option, kUsage);
    }
  }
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
  return UsageError("diag filter", "show or set expected", kUsage);
}

}  // namespace tools
