/*
 * Sends one command to the engine over a new Unix stream socket, reads the answer until the engine
 * closes its end, and takes the answer to a status command apart. ParseEngineStatus cuts the text
 * into lines, ParseLine picks a parser by the line's prefix, and the parsers copy the fields into
 * the caller's EngineStatus. Parsing is strict: one unknown or malformed line makes the whole
 * result false, with *out left partly filled.
 */
#include "diagserver/page/engine_answer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "standins/vortan/admin_protocol.h"

namespace harrowd::page {
namespace {

// An engine that stops answering holds its caller for the time-out at most: the page's thread
// must go on, and a command line must end.
bool LimitWaits(int fd) {
  // Whole seconds, then the rest in microseconds: 2000 ms gives 2 and 0, 2500 ms would give 2 and
  // 500000.
  const timeval limit{kEngineAnswerTimeoutMs / 1000, (kEngineAnswerTimeoutMs % 1000) * 1000};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool AskRaw(const std::string& line, std::string* answer) {
  const platform::UnixAddress addr(platform::RunDir(), kVortanAdminSocket);
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The limits are set before connect, because on Linux the send time-out also bounds a connect
  // that waits on a full queue.
  if (!addr.Ok() || !fd || !LimitWaits(fd.Get()) || connect(fd.Get(), addr.Get(), addr.Size()) != 0) return false;
  // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE would by default end the
  // process; a partial send counts as a failure.
  if (send(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  char buffer[4096];
  ssize_t n;
  // No length is read from the answer, so only a recv of 0, the engine closing, marks its end. An
  // interrupted call is tried again; a time-out gives -1 and leaves the loop as a failure, with
  // the part read so far in *answer.
  while ((n = recv(fd.Get(), buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) answer->append(buffer, static_cast<size_t>(n));
  }
  return n == 0;
}

// The whole text must be one decimal number that fits 32 bits: "12x" fails as `at` stops before
// the end, "4294967296" by overflow, and a sign or a space is not accepted.
bool ParseNumber(std::string_view text, uint32_t* out) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, *out);
  return !text.empty() && error == std::errc() && at == end;
}

bool StartsWith(std::string_view line, std::string_view prefix, std::string_view* rest) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  *rest = line.substr(prefix.size());
  return true;
}

// The last N words of `text` (split at single spaces) into `words`, what precedes them into
// *head. False when `text` holds fewer words or a head would be empty.
template <size_t N>
bool SplitTail(std::string_view text, std::string_view* head, std::array<std::string_view, N>* words) {
  // Words are cut from the right, filling the last slot first. With N = 7, "my node clid 1.2
  // anchor 1 votes 3 up" puts "up" in slot 6 and "clid" in slot 0, and leaves "my node" as the
  // head.
  for (size_t i = N; i-- > 0;) {
    const size_t space = text.rfind(' ');
    if (space == std::string_view::npos || space == 0) return false;
    (*words)[i] = text.substr(space + 1);
    text = text.substr(0, space);
  }
  *head = text;
  return true;
}

// "NAME clid C anchor 0|1 votes V up|down"
bool ParseNode(std::string_view text, EngineNode* node) {
  std::string_view name;
  std::array<std::string_view, 7> w;
  if (!SplitTail(text, &name, &w) || w[0] != "clid" || w[2] != "anchor" || w[4] != "votes") return false;
  if ((w[3] != "0" && w[3] != "1") || (w[6] != "up" && w[6] != "down")) return false;
  node->name = name;
  node->clid = w[1];
  node->anchor = w[3] == "1";
  node->up = w[6] == "up";
  return ParseNumber(w[5], &node->votes);
}

// "ID clid C status S reports R"
bool ParsePick(std::string_view text, EnginePick* pick) {
  std::string_view id;
  std::array<std::string_view, 6> w;
  if (!SplitTail(text, &id, &w) || w[0] != "clid" || w[2] != "status" || w[4] != "reports") return false;
  pick->clid = w[1];
  pick->status = w[3];
  return ParseNumber(id, &pick->id) && ParseNumber(w[5], &pick->reports);
}

// "ID from C count N"
bool ParsePickStart(std::string_view text, EnginePickStart* start) {
  std::string_view id;
  std::array<std::string_view, 4> w;
  if (!SplitTail(text, &id, &w) || w[0] != "from" || w[2] != "count") return false;
  start->from = w[1];
  return ParseNumber(id, &start->id) && ParseNumber(w[3], &start->count);
}

// "NAME CLID"
bool ParseSelf(std::string_view text, EngineNode* self) {
  std::string_view name;
  std::array<std::string_view, 1> w;
  if (!SplitTail(text, &name, &w)) return false;
  self->name = name;
  self->clid = w[0];
  return true;
}

bool ParseInclination(std::string_view text, std::optional<uint32_t>* inclination) {
  if (text == "none") return true;
  uint32_t value = 0;
  if (!ParseNumber(text, &value)) return false;
  *inclination = value;
  return true;
}

bool ParseLine(std::string_view line, EngineStatus* out) {
  std::string_view rest;
  if (StartsWith(line, "phase: ", &rest)) return !(out->phase = rest).empty();
  if (StartsWith(line, "caller: ", &rest)) {
    out->callerRegistered = rest == "registered";
    return rest == "registered" || rest == "none";
  }
  if (StartsWith(line, "this node: ", &rest)) return ParseSelf(rest, &out->self.emplace());
  if (StartsWith(line, "cloud id: ", &rest)) return !(out->cloudId = rest).empty();
  if (StartsWith(line, "quorum: ", &rest)) return !(out->quorum = rest).empty();
  if (StartsWith(line, "directory instance: ", &rest)) return ParseNumber(rest, &out->directoryInstance);
  if (StartsWith(line, "inclination: ", &rest)) return ParseInclination(rest, &out->inclination);
  if (StartsWith(line, "node ", &rest)) return ParseNode(rest, &out->nodes.emplace_back());
  // This test must precede the one for "pick ", which would match these lines too and fail in
  // ParsePick.
  if (StartsWith(line, "pick starting ", &rest)) return ParsePickStart(rest, &out->pickStarts.emplace_back());
  if (StartsWith(line, "pick ", &rest)) return ParsePick(rest, &out->picks.emplace_back());
  return false;
}

}  // namespace

bool AskEngine(const std::string& commandLine, std::string* answer, bool* refused) {
  std::string whole;
  if (!AskRaw(commandLine, &whole)) return false;
  // The line feed belongs to the comparison, so a first line that only begins with the word counts
  // as a refusal.
  const std::string ok = std::string(kVortanAdminOk) + "\n";
  *refused = whole.rfind(ok, 0) != 0;
  *answer = *refused ? whole : whole.substr(ok.size());
  return true;
}

bool ParseEngineStatus(std::string_view text, EngineStatus* out) {
  *out = EngineStatus();
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A last line without its line feed is taken as cut short and refused.
    if (end == std::string_view::npos || !ParseLine(text.substr(0, end), out)) return false;
    text.remove_prefix(end + 1);
  }
  // Phase and quorum are the two facts a status cannot lack, so an empty text fails here; other
  // lines may be absent and leave their defaults.
  return !out->phase.empty() && !out->quorum.empty();
}

}  // namespace harrowd::page
