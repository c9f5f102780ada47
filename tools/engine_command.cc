#include "tools/engine_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "diagserver/page/engine_answer.h"
#include "platform/terminal_text.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

using harrowd::page::AskEngine;
using harrowd::page::EngineNode;
using harrowd::page::EnginePick;
using harrowd::page::EnginePickStart;
using harrowd::page::EngineStatus;
using harrowd::page::ParseEngineStatus;

int Usage(std::string_view message) { return UsageError("engine", message); }

bool IsJsonStatus(int argc, char** argv) {
  return argc == 2 && std::strcmp(argv[0], "status") == 0 && std::strcmp(argv[1], "--json") == 0;
}

bool WellFormed(int argc, char** argv) {
  const std::string verb = argv[0];
  if (verb == "status") return argc == 1 || IsJsonStatus(argc, argv);
  if (verb == "pick" || verb == "resync") return argc == 2;
  if (verb == "event") return argc == 3 || argc == 4;
  return false;
}

std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += std::string(i ? " " : "") + argv[i];
  return line + "\n";
}

nlohmann::ordered_json NodeJson(const EngineNode& node) {
  return {{"name", node.name}, {"clid", node.clid}, {"anchor", node.anchor}, {"votes", node.votes}, {"up", node.up}};
}

nlohmann::ordered_json StatusJson(const EngineStatus& status) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const EngineNode& node : status.nodes) nodes.push_back(NodeJson(node));
  nlohmann::ordered_json picks = nlohmann::ordered_json::array();
  for (const EnginePick& p : status.picks) {
    picks.push_back({{"id", p.id}, {"clid", p.clid}, {"status", p.status}, {"reports", p.reports}});
  }
  nlohmann::ordered_json starts = nlohmann::ordered_json::array();
  for (const EnginePickStart& s : status.pickStarts) {
    starts.push_back({{"id", s.id}, {"from", s.from}, {"count", s.count}});
  }
  nlohmann::ordered_json self = nullptr;
  if (status.self) self = {{"name", status.self->name}, {"clid", status.self->clid}};
  return {{"phase", status.phase},
          {"caller_registered", status.callerRegistered},
          {"this_node", self},
          {"cloud_id", status.cloudId.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status.cloudId)},
          {"quorum", status.quorum},
          {"directory_instance", status.directoryInstance},
          {"nodes", nodes},
          {"picks", picks},
          {"pick_starts", starts},
          {"inclination", status.inclination ? nlohmann::ordered_json(*status.inclination) : nlohmann::ordered_json(nullptr)}};
}

int PrintStatusJson(const std::string& answer) {
  EngineStatus status;
  if (!ParseEngineStatus(answer, &status)) {
    std::fprintf(stderr, "trevel engine: the engine's status answer is not understood\n");
    return 1;
  }
  PrintJson(StatusJson(status));
  return 0;
}

}  // namespace

int EngineCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing command");
  if (!WellFormed(argc, argv)) return Usage("unknown command or argument count");
  const bool json = IsJsonStatus(argc, argv);
  std::string answer;
  bool refused = false;
  if (!AskEngine(CommandLine(json ? 1 : argc, argv), &answer, &refused)) {
    std::fprintf(stderr, "trevel engine: vortand is not running in this machine root\n");
    return 1;
  }
  // Node names in the engine's copy came from other nodes: the answer reaches the terminal escaped.
  if (refused) {
    std::fprintf(stderr, "trevel engine: %s", platform::TerminalSafeLines(answer).c_str());
    return 1;
  }
  if (json) return PrintStatusJson(answer);
  std::fputs(platform::TerminalSafeLines(answer).c_str(), stdout);
  return 0;
}

}  // namespace tools
