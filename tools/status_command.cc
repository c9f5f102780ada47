#include "tools/status_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logpath.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/page/cloud_facts.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/terminal_text.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr int kExitHealthy = 0;
constexpr int kExitUnhealthy = 1;

struct CabinetFile {
  std::string name;
  uintmax_t bytes = 0;
};

struct LastReport {
  std::string time;  // "YYYY-MM-DD HH:MM:SS", as the cabinets' names give it (local time)
  std::vector<CabinetFile> cabinets;
};

struct Diagnostics {
  bool running = false;
  std::string state;
  std::optional<LastReport> lastReport;
};

using harrowd::page::CloudFacts;
using harrowd::page::Member;

struct NodeStatus : CloudFacts {
  Diagnostics diagnostics;

  bool Healthy() const { return QuorumHeld() && engine.phase == "run" && engine.callerRegistered; }
};

// --- what is gathered ---------------------------------------------------------------------------

const char* StateName(int32_t state) {
  switch (state) {
    case harrowd::ASTState_NoError: return "NoError";
    case harrowd::ASTState_ReportReady: return "ReportReady";
  }
  return "unknown";
}

// The State of the running server; false when none runs (none is started for the question).
bool AskServerState(std::string* state) {
  com::wire::Unknown::Client object(nullptr);
  if (com::Failed(com::CreateInstanceOfApp(harrowd::kAppId, harrowd::CLSID_AST, "", harrowd::IID_IAST, &object))) {
    return false;
  }
  auto ast = object.castAs<harrowd::wire::AstObject>();
  com::HRESULT answer = com::E_FAIL;
  int32_t value = -1;
  const com::HRESULT call = com::Apartment::Current().Await(ast.getStateRequest().send().then([&](auto&& r) {
    answer = r.getHr();
    value = r.getState();
  }));
  *state = com::Failed(call) || com::Failed(answer) ? "unknown" : StateName(value);
  return true;
}

// "Tech_Report_<name>_<14 digits>_<number>.cab": the set (all but the number) and the number.
bool SplitCabinetName(std::string_view name, std::string_view* set, int* number) {
  constexpr std::string_view kPrefix = "Tech_Report_";
  constexpr std::string_view kSuffix = ".cab";
  if (name.size() < kPrefix.size() + kSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  const std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  const size_t cut = stem.rfind('_');
  if (cut == std::string_view::npos || cut < 15 || cut + 1 == stem.size() || stem[cut - 15] != '_') return false;
  const std::string_view digits = stem.substr(cut + 1);
  const std::string_view time = stem.substr(cut - 14, 14);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (!std::all_of(digits.begin(), digits.end(), isDigit) || !std::all_of(time.begin(), time.end(), isDigit) ||
      digits.size() > 4 || digits[0] == '0') {
    return false;
  }
  *set = stem.substr(0, cut);
  *number = 0;
  for (char c : digits) *number = *number * 10 + (c - '0');
  return true;
}

std::string TimeText(std::string_view set) {
  const std::string_view d = set.substr(set.size() - 14);  // YYYYMMDDhhmmss
  std::string text(d.substr(0, 4));
  text.append("-").append(d.substr(4, 2)).append("-").append(d.substr(6, 2)).append(" ");
  text.append(d.substr(8, 2)).append(":").append(d.substr(10, 2)).append(":").append(d.substr(12, 2));
  return text;
}

using CabinetSets = std::map<std::string, std::map<int, CabinetFile>>;  // by set, then number

CabinetSets ReportCabinets() {
  CabinetSets sets;
  std::error_code error;
  for (fs::directory_iterator it(LogRootDirectory() + "/AST/TechReport", error), end; !error && it != end;
       it.increment(error)) {
    std::string_view set;
    int number = 0;
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (!SplitCabinetName(name, &set, &number) || it->is_symlink(ignored) || !it->is_regular_file(ignored)) continue;
    sets[std::string(set)][number] = CabinetFile{name, it->file_size(ignored)};
  }
  return sets;
}

std::string_view SetTime(std::string_view set) { return set.substr(set.size() - 14); }

// The newest whole set of cabinets in the report folder: a set gets the name of its first
// cabinet last, so a set with a first cabinet is whole.
std::optional<LastReport> FindLastReport() {
  const CabinetSets sets = ReportCabinets();
  const CabinetSets::value_type* newest = nullptr;
  for (const auto& entry : sets) {
    if (entry.second.count(1) != 0 && (newest == nullptr || SetTime(entry.first) > SetTime(newest->first))) {
      newest = &entry;
    }
  }
  if (newest == nullptr) return std::nullopt;
  LastReport report{TimeText(newest->first), {}};
  for (const auto& [number, cabinet] : newest->second) report.cabinets.push_back(cabinet);
  return report;
}

NodeStatus Gather() {
  NodeStatus status{harrowd::page::GatherCloudFacts(), {}};
  status.diagnostics.running = AskServerState(&status.diagnostics.state);
  status.diagnostics.lastReport = FindLastReport();
  return status;
}

// --- the screen ---------------------------------------------------------------------------------

std::string Safe(std::string_view text) { return platform::TerminalSafe(text); }

std::string RoleText(const NodeStatus& status) {
  const Member* self = status.Self();
  if (self == nullptr) return "not in the engine's directory";
  if (!self->node.anchor) return "member";
  return "anchor with " + std::to_string(self->node.votes) + (self->node.votes == 1 ? " vote" : " votes");
}

void PrintNode(const NodeStatus& status) {
  std::printf("Cloud:               %s\n", status.cloud.empty() ? "(none set up)" : Safe(status.cloud).c_str());
  if (!status.engineRuns) {
    std::printf("Engine:              not running\n");
    return;
  }
  std::printf("Engine:              %s%s\n", Safe(status.engine.phase).c_str(),
              status.engine.callerRegistered ? "" : ", no configuration manager");
  if (status.engine.self) {
    std::printf("This node:           %s (%s), %s\n", Safe(status.engine.self->name).c_str(),
                Safe(status.engine.self->clid).c_str(), RoleText(status).c_str());
  }
  std::printf("Quorum:              %s, %u of %u votes up\n", status.QuorumHeld() ? "held" : "not held",
              status.votesUp, status.votesAll);
  std::printf("Directory instance:  %u\n", status.engine.directoryInstance);
}

void PrintMembers(const NodeStatus& status) {
  if (!status.engineRuns) return;
  std::printf("\nMembers:\n%-15s %-8s %-21s %-6s %5s  %s\n", "NAME", "CLID", "ADDRESS", "ANCHOR", "VOTES", "STATE");
  for (const Member& m : status.members) {
    std::printf("%-15s %-8s %-21s %-6s %5u  %s\n", Safe(m.node.name).c_str(), Safe(m.node.clid).c_str(),
                m.address ? m.address->c_str() : "?", m.node.anchor ? "yes" : "no", m.node.votes,
                m.node.up ? "up" : "down");
  }
}

void PrintDiagnostics(const Diagnostics& d) {
  std::printf("\nDiagnostics server:  %s\n", d.running ? ("State " + d.state).c_str() : "not running");
  if (!d.lastReport) {
    std::printf("Last report:         none\n");
    return;
  }
  uintmax_t bytes = 0;
  for (const CabinetFile& c : d.lastReport->cabinets) bytes += c.bytes;
  std::printf("Last report:         %s, %zu %s, %ju bytes\n", d.lastReport->time.c_str(), d.lastReport->cabinets.size(),
              d.lastReport->cabinets.size() == 1 ? "cabinet" : "cabinets", bytes);
  for (const CabinetFile& c : d.lastReport->cabinets) std::printf("                     %s\n", Safe(c.name).c_str());
}

// --- JSON ---------------------------------------------------------------------------------------

nlohmann::ordered_json OrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json ThisNodeJson(const NodeStatus& status) {
  if (!status.engine.self) return nullptr;
  const Member* self = status.Self();
  const bool anchor = self != nullptr && self->node.anchor;
  return {{"name", status.engine.self->name},
          {"clid", status.engine.self->clid},
          {"role", self == nullptr ? "unknown" : anchor ? "anchor" : "member"},
          {"votes", anchor ? self->node.votes : 0}};
}

nlohmann::ordered_json MembersJson(const NodeStatus& status) {
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const Member& m : status.members) {
    members.push_back({{"name", m.node.name},
                       {"clid", m.node.clid},
                       {"address", OrNull(m.address)},
                       {"anchor", m.node.anchor},
                       {"votes", m.node.votes},
                       {"up", m.node.up}});
  }
  return members;
}

nlohmann::ordered_json DiagnosticsJson(const Diagnostics& d) {
  nlohmann::ordered_json report = nullptr;
  if (d.lastReport) {
    nlohmann::ordered_json cabinets = nlohmann::ordered_json::array();
    for (const CabinetFile& c : d.lastReport->cabinets) cabinets.push_back({{"name", c.name}, {"bytes", c.bytes}});
    report = {{"time", d.lastReport->time}, {"cabinets", cabinets}};
  }
  return {{"running", d.running},
          {"state", d.running ? nlohmann::ordered_json(d.state) : nlohmann::ordered_json(nullptr)},
          {"last_report", report}};
}

nlohmann::ordered_json StatusJson(const NodeStatus& status) {
  const bool runs = status.engineRuns;
  return {{"cloud", status.cloud.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(status.cloud)},
          {"healthy", status.Healthy()},
          {"engine", runs ? status.engine.phase : "not running"},
          {"this_node", ThisNodeJson(status)},
          {"quorum", {{"held", status.QuorumHeld()}, {"votes_up", status.votesUp}, {"votes_total", status.votesAll}}},
          {"directory_instance", runs ? nlohmann::ordered_json(status.engine.directoryInstance) : nlohmann::ordered_json(nullptr)},
          {"members", MembersJson(status)},
          {"diagnostics", DiagnosticsJson(status.diagnostics)}};
}

}  // namespace

int StatusCommand(int argc, char** argv) {
  const bool json = argc == 1 && std::strcmp(argv[0], "--json") == 0;
  if (argc > 1 || (argc == 1 && !json)) return UsageError("status", "takes only --json");
  const NodeStatus status = Gather();
  if (json) {
    PrintJson(StatusJson(status));
  } else {
    PrintNode(status);
    PrintMembers(status);
    PrintDiagnostics(status.diagnostics);
  }
  return status.Healthy() ? kExitHealthy : kExitUnhealthy;
}

}  // namespace tools
