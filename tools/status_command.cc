#include "tools/status_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/logpath.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/page/cloud_facts.h"
#include "diagserver/page/report_sets.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/terminal_text.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitHealthy = 0;
constexpr int kExitUnhealthy = 1;

using harrowd::page::CabinetFile;
using LastReport = harrowd::page::CabinetSet;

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

std::optional<LastReport> FindLastReport() {
  std::vector<LastReport> sets = harrowd::page::ReportSets(LogRootDirectory() + "/AST/TechReport");
  if (sets.empty()) return std::nullopt;
  return std::move(sets.front());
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
