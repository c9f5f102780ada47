// The stand-in engine's administration channel as its callers use it: one command line sent, the
// whole answer read back, and the answer to `status` taken apart into its facts, for those that
// show them in a form of their own (trevel status, trevel engine status --json, the Sentrel page).
// Thread-compatible: pure functions but for the socket of one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harrowd::page {

inline constexpr int kEngineAnswerTimeoutMs = 2000;

// The engine's answer after its "ok" line; false when vortand cannot be reached or stops answering
// for kEngineAnswerTimeoutMs. *refused tells
// an answer that did not begin with "ok" (then *answer holds all of it).
bool AskEngine(const std::string& commandLine, std::string* answer, bool* refused);

struct EngineNode {
  std::string name;  // as the engine's copy holds it, not made safe for any output
  std::string clid;  // "X.Y"
  bool anchor = false;
  uint32_t votes = 0;
  bool up = false;
};

struct EnginePick {
  uint32_t id = 0;
  std::string clid;
  std::string status;
  uint32_t reports = 0;
};

struct EnginePickStart {
  uint32_t id = 0;
  std::string from;
  uint32_t count = 0;
};

struct EngineStatus {
  std::string phase;  // "off", "start" or "run"
  bool callerRegistered = false;
  std::optional<EngineNode> self;  // name and clid only; while the engine runs
  std::string cloudId;             // 16 hex digits; while the engine runs
  std::string quorum;              // "held", "lacking" or "not configured"
  uint32_t directoryInstance = 0;
  std::vector<EngineNode> nodes;  // the engine's copy of the directory, in clid order
  std::vector<EnginePick> picks;
  std::vector<EnginePickStart> pickStarts;
  std::optional<uint32_t> inclination;
};

// The facts of a status answer (without its "ok" line); false when a line is not one the engine
// writes. A node name may hold spaces: a node line is read from its end.
bool ParseEngineStatus(std::string_view text, EngineStatus* out);

}  // namespace harrowd::page
