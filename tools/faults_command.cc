/*
 * Edits and shows the fault file of the machine root. Each change loads the whole file, alters it
 * in memory and replaces it, all through Edit; set, clear and call differ in the function they
 * pass to it. The words are checked before the file is loaded, so a usage error changes nothing on
 * disk. Call also reads the results file, to choose an id that is above those already used.
 */
#include "tools/faults_command.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "standins/tcl/fault_file.h"
#include "tools/usage.h"
#include "wire/fault_abi.h"

namespace tools {
namespace {

int Usage(std::string_view message) { return UsageError("faults", message); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "trevel faults: %s\n", message.c_str());
  return 1;
}

std::string PathOf(const char* name) { return platform::MachineRoot() + "/" + name; }

// The whole file; nothing when it exists but cannot be read. A missing file is empty.
std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool Load(tcl::FaultFile* file, std::string* why) {
  const std::string path = PathOf(tcl::kFaultFileName);
  const std::optional<std::string> text = ReadText(path);
  // The comma expression stores the reason and yields false, so a failure is reported in one
  // statement; the other parsers here use the same form.
  if (!text) return (*why = "cannot read " + path, false);
  std::string error;
  if (!tcl::ParseFaultFile(*text, file, &error)) return (*why = path + ": " + error, false);
  return true;
}

// Written beside the file and renamed over it, so that the library never reads half a file.
bool Store(const tcl::FaultFile& file, std::string* why) {
  const std::string path = PathOf(tcl::kFaultFileName);
  // In the same folder as the target, since rename cannot cross file systems.
  const std::string temporary = path + ".new";
  {
    // Truncation discards whatever an earlier attempt left under this name. The enclosing block
    // closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << tcl::FormatFaultFile(file);
    // Flushing here brings out write errors, such as a full disk, that would otherwise surface
    // only in the destructor, where nobody sees them.
    if (!out.flush()) return (*why = "cannot write " + temporary, false);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The old file is still in place at this point, so only the temporary one has to go.
    std::remove(temporary.c_str());
    return (*why = "cannot replace " + path, false);
  }
  return true;
}

// Loads the file, lets `change` edit it, stores it. `change` returns why it refuses, or nothing.
template <typename Change>
int Edit(Change change) {
  tcl::FaultFile file;
  std::string why;
  if (!Load(&file, &why)) return Fail(why);
  // A refusal returns before Store, so the file on disk stays as it was.
  if (const std::optional<std::string> refused = change(&file)) return Fail(*refused);
  return Store(file, &why) ? 0 : Fail(why);
}

// The words after CODE: numbers, then at most one firing word.
bool ParseSetWords(const std::vector<std::string>& words, tcl::ArmedFault* fault,
                   std::string* why) {
  // Counts the arguments filled so far and is also the next index. The words 3 100 7 fill args 0
  // to 2 and leave the rest at their defaults.
  size_t numbers = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::optional<int32_t> value = tcl::ParseArgument(words[i]);
    if (value && numbers < 4 && i == numbers) {
      // A word that reads as a number is taken as one while fewer than four are filled. A fifth
      // can only pass as the firing word, and only in last place.
      fault->args[numbers++] = *value;
    } else if (i + 1 == words.size() && tcl::ParseFiring(words[i], &fault->firing, &fault->chance)) {
      break;
    } else {
      return (*why = "bad word " + words[i], false);
    }
  }
  // Checked after the loop, so that a firing word that follows a single number is refused too.
  if (numbers < 2) return (*why = "COUNT and DELAY are needed", false);
  return true;
}

// CUT_WIRE with member lists: A=... first, B=... optional, then a firing word.
bool ParseCutWords(const std::vector<std::string>& words, tcl::ArmedFault* fault,
                   std::string* why) {
  // Kept optional to tell a missing A from an empty set. It also enforces the order: a second A=
  // is refused, and B= is refused until A= was seen.
  std::optional<uint64_t> a;
  uint64_t b = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::optional<uint64_t> members;
    // The list is parsed inside the condition, so one that does not parse makes the branch fail
    // and the word ends up in the error message below.
    if (word.starts_with("A=") && !a && (members = tcl::ParseMemberList(word.substr(2)))) {
      a = members;
    } else if (word.starts_with("B=") && a && (members = tcl::ParseMemberList(word.substr(2)))) {
      b = *members;
    } else if (i + 1 == words.size() && tcl::ParseFiring(word, &fault->firing, &fault->chance)) {
      break;
    } else {
      return (*why = "bad word " + word + " (member lists are numbers 0 to 63 split by commas)", false);
    }
  }
  if (!a) return (*why = "A=MEMBERS is needed", false);
  // Both sets are packed into the same args that the plain number form fills, so the fault is
  // stored alike in either form.
  fault->args = tcl::CutWireArgs(*a, b);
  return true;
}

int Set(const std::vector<std::string>& words) {
  if (words.empty()) return Usage("set needs a fault code");
  tcl::ArmedFault fault;
  const std::optional<uint32_t> code = tcl::ParseFaultCode(words[0]);
  if (!code) return Usage("unknown fault code " + words[0]);
  fault.code = *code;
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  // CUT_WIRE has two forms, and its first argument decides: A= selects the member lists, anything
  // else the COUNT and DELAY numbers.
  const bool members = *code == FAULT_CUT_WIRE && !rest.empty() && rest[0].starts_with("A=");
  std::string why;
  if (!(members ? ParseCutWords(rest, &fault, &why) : ParseSetWords(rest, &fault, &why))) {
    return Usage(why);
  }
  // Capturing by reference is fine because Edit runs the function before it returns. The empty
  // optional means no refusal.
  return Edit([&fault](tcl::FaultFile* file) {
    file->Arm(fault);
    return std::optional<std::string>();
  });
}

int Clear(const std::vector<std::string>& words) {
  if (words.size() > 1) return Usage("clear takes at most one fault code");
  std::optional<uint32_t> code;
  if (!words.empty() && !(code = tcl::ParseFaultCode(words[0]))) {
    return Usage("unknown fault code " + words[0]);
  }
  // Without a word, Disarm gets an empty optional and not code 0, so no code at all stays distinct
  // from a real one.
  return Edit([code](tcl::FaultFile* file) {
    file->Disarm(code);
    return std::optional<std::string>();
  });
}

// The file holds call ids up to this; a call after it could never be read back.
constexpr uint64_t kLastCallId = INT64_MAX;

// The highest call id that the results name, so that a new call never repeats an old id even
// after the file was removed. A line that does not begin with an id names none.
uint64_t HighestResultId(const std::string& results) {
  uint64_t highest = 0;
  std::istringstream lines(results);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned long long id = 0;
    // sscanf would skip leading blanks and accept a sign, so the first character is tested here.
    // Lines beginning 7, 12 and x 99 give 12.
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    if (std::sscanf(line.c_str(), "%llu ", &id) == 1 && id > highest) highest = id;
  }
  return highest;
}

int Call(const std::vector<std::string>& words) {
  if (words.empty()) return Usage("call needs a callback");
  tcl::CallCommand call;
  const std::optional<tcl::Callback> callback = tcl::ParseCallback(words[0]);
  if (!callback) return Usage("unknown callback " + words[0]);
  call.callback = *callback;
  size_t next = 1;
  if (*callback == tcl::Callback::kTclFail) {
    const std::optional<int32_t> status =
        words.size() > 1 ? tcl::ParseArgument(words[1]) : std::nullopt;
    if (!status) return Usage("TclFail needs a STATUS");
    // The cast keeps the bits: a status of -1 is stored as 0xFFFFFFFF.
    call.status = static_cast<uint32_t>(*status);
    next = 2;
  }
  // Joins the remaining words with single spaces; next is past the status for TclFail, so the
  // status does not become part of the text.
  for (size_t i = next; i < words.size(); ++i) call.text += (i > next ? " " : "") + words[i];
  if (*callback == tcl::Callback::kLoseAnchority && !call.text.empty()) {
    return Usage("LoseAnchority takes no arguments");
  }
  if (call.text.find('\n') != std::string::npos) return Usage("the text must be one line");
  const std::optional<std::string> results = ReadText(PathOf(tcl::kResultFileName));
  const int status = Edit([&call, &results](tcl::FaultFile* file) -> std::optional<std::string> {
    // Both sources count: with 4 as the highest id in the file and 9 in the results, the new call
    // gets 10.
    const uint64_t last = std::max(file->HighestCallId(), HighestResultId(results.value_or("")));
    if (last >= kLastCallId) return "no call id is left after " + std::to_string(last);
    call.id = last + 1;
    file->calls.push_back(call);
    return std::nullopt;
  });
  // The id was set inside Edit through the reference and is printed only after the file was
  // stored, so a printed id belongs to a call that was written.
  if (status == 0) std::printf("%llu\n", static_cast<unsigned long long>(call.id));
  return status;
}

int Show() {
  tcl::FaultFile file;
  std::string why;
  if (!Load(&file, &why)) return Fail(why);
  const std::string text = tcl::FormatFaultFile(file);
  // Concerns faults alone; the text printed next may still hold calls.
  std::fputs(file.faults.empty() ? "no faults armed\n" : "", stdout);
  std::fputs(text.c_str(), stdout);
  const std::optional<std::string> results = ReadText(PathOf(tcl::kResultFileName));
  if (!results) return Fail("cannot read " + PathOf(tcl::kResultFileName));
  if (!results->empty()) std::printf("results:\n%s", results->c_str());
  return 0;
}

}  // namespace

int FaultsCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing show, set, clear or call");
  const std::string verb = argv[0];
  // The range needs at least one word in argv, which the check above ensures.
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (verb == "show") return words.empty() ? Show() : Usage("show takes no arguments");
  if (verb == "set") return Set(words);
  if (verb == "clear") return Clear(words);
  if (verb == "call") return Call(words);
  return Usage("unknown command " + verb);
}

}  // namespace tools
