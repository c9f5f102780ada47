// The administrator's view of the engine.
#include <cstdarg>
#include <cstdio>

#include "service/status.h"
#include "standins/vortan/engine.h"

namespace {

const char* PhaseName(EnginePhase phase) {
  switch (phase) {
    case EnginePhase::kOff: return "off";
    case EnginePhase::kStart: return "start";
    case EnginePhase::kRun: return "run";
  }
  // The switch has no default, so a compiler that checks enumerators can point out a new phase
  // that lacks a name; at run time such a value prints as "?".
  return "?";
}

// The attribute has the compiler check the arguments against the format: parameter 2 is the format
// and the checked arguments begin at parameter 3.
__attribute__((format(printf, 2, 3))) void Line(std::string* out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // At most 255 characters fit beside the terminator. Longer text is cut, but the newline is added
  // afterwards, so an entry still ends its own line.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out->append(line);
  out->push_back('\n');
}

}  // namespace

std::string VortanEngine::StatusText(EngineClock::time_point now) const {
  std::string out;
  Line(&out, "phase: %s", PhaseName(m_phase));
  Line(&out, "caller: %s", m_caller == kNoConn ? "none" : "registered");
  if (Running()) {
    Line(&out, "this node: %s %s", std::string(m_self.NodeName()).c_str(), m_self.Clid().ToText().c_str());
    Line(&out, "cloud id: %016llx", static_cast<unsigned long long>(m_cloud.Value()));
  }
  // Quorum is asked for only while the engine runs. Any status other than held or lacking,
  // including the one substituted here, prints as "not configured".
  const ClStatus quorum = Running() ? QuorumStatus(now) : CLSTATUS_NOT_CONFIGURED;
  Line(&out, "quorum: %s", quorum == CLSTATUS_SUCCESS ? "held" : quorum == CLSTATUS_LACK_OF_QUORUM ? "lacking" : "not configured");
  Line(&out, "directory instance: %u", m_copy.Instance());
  for (const auto& [value, node] : m_copy.Nodes()) {
    // The temporary strings live until the call returns, which keeps their c_str() pointers valid.
    // Each node is judged against the same `now`, so the lines of one report agree on the time.
    Line(&out, "node %s clid %s anchor %d votes %u %s", std::string(node.NodeName()).c_str(),
         node.Clid().ToText().c_str(), node.IsAnchor() ? 1 : 0, node.VoteCount(), IsUp(node, now) ? "up" : "down");
  }
  for (const auto& [pickId, pick] : m_picks) {
    Line(&out, "pick %u clid %s status %s reports %u", pickId, DClid::FromValue(pick.clid).ToText().c_str(),
         StatusName(pick.status), pick.reports);
  }
  for (const auto& [pickId, start] : m_pickStarts) {
    Line(&out, "pick starting %u from %s count %u", pickId, DClid::FromValue(start.asker).ToText().c_str(),
         start.count);
  }
  // An inclination that is set to 0 prints as 0, which differs from having none.
  if (m_inclination) {
    Line(&out, "inclination: %u", *m_inclination);
  } else {
    Line(&out, "inclination: none");
  }
  return out;
}
