/*
 * Reads and writes the text form of the fault file, one command per line. ParseFaultFile splits
 * the text and gives each line to ParseLine, which picks ParseFault or ParseCall by the first
 * word; both take words off the front with NextWord and convert them with the public Parse
 * functions. FormatFaultFile writes lines in the same grammar, so its numbers and names must stay
 * readable by those parsers. Errors travel up as a short reason, to which ParseFaultFile adds the
 * line number.
 */
#include "standins/tcl/fault_file.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "wire/fault_abi.h"

namespace tcl {
namespace {

struct CodeName {
  uint32_t code;
  const char* name;
};
constexpr CodeName kCodes[] = {{FAULT_MAIN_RECV, "MAIN_RECV"},
                               {FAULT_MAIN_XMIT, "MAIN_XMIT"},
                               {FAULT_CLIENT_RECV, "CLIENT_RECV"},
                               {FAULT_CLIENT_XMIT, "CLIENT_XMIT"},
                               {FAULT_CUT_WIRE, "CUT_WIRE"}};

// Indexed by the value of Callback: the order here must follow the enumerators, because
// ParseCallback and CallbackName cast between the two.
constexpr const char* kCallbackNames[] = {"TclFail", "TclFail1", "LoseAnchority"};

// The lengths are compared first, so strncasecmp neither reads past a view nor accepts a mere
// prefix.
bool SameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// '\r' counts as blank, so lines that end in CRLF parse like the others.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first word of *rest, which then holds what follows it.
std::string_view NextWord(std::string_view* rest) {
  const std::string_view text = Trim(*rest);
  // With no blank left, find_first_of gives npos and min turns it into the end of the text. At the
  // end of a line the word is empty, which callers take as a missing one.
  const size_t end = std::min(text.find_first_of(" \t"), text.size());
  *rest = text.substr(end);
  return text.substr(0, end);
}

// A whole word as a decimal or 0x hexadecimal integer, within [low, high]. A leading 0 does not
// make the word octal: "010" is ten, as whoever wrote it meant.
std::optional<long long> ParseInteger(std::string_view word, long long low, long long high) {
  if (word.empty() || word.size() > 24) return std::nullopt;
  const std::string text(word);
  const size_t sign = text[0] == '-' || text[0] == '+' ? 1 : 0;
  const bool hex = text.compare(sign, 2, "0x") == 0 || text.compare(sign, 2, "0X") == 0;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // errno catches a value too large for long long, and the end pointer catches trailing
  // characters: "12x" is refused, and so is a bare "0x", of which strtoll reads only the 0.
  if (errno != 0 || end != text.c_str() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Reads "<code> <four arguments> [firing]", for example "fault CUT_WIRE 1 0 0x2 0 0.5" after its
// keyword. Without a firing word, *out keeps the firing and chance it came with. The comma
// expressions in the returns set *why and yield false.
bool ParseFault(std::string_view rest, ArmedFault* out, std::string* why) {
  const std::optional<uint32_t> code = ParseFaultCode(NextWord(&rest));
  if (!code) return (*why = "unknown fault code", false);
  out->code = *code;
  for (int32_t& arg : out->args) {
    const std::optional<int32_t> value = ParseArgument(NextWord(&rest));
    if (!value) return (*why = "four 32-bit arguments expected", false);
    arg = *value;
  }
  const std::string_view firing = NextWord(&rest);
  if (!firing.empty() && !ParseFiring(firing, &out->firing, &out->chance)) {
    return (*why = "firing must be always, never or a chance from 0 to 1", false);
  }
  if (!Trim(rest).empty()) return (*why = "unexpected words after the firing", false);
  return true;
}

bool ParseCall(std::string_view rest, CallCommand* out, std::string* why) {
  // Ids start at 1, which leaves 0 free for HighestCallId to mean that there are no calls.
  const std::optional<long long> id = ParseInteger(NextWord(&rest), 1, INT64_MAX);
  if (!id) return (*why = "call id expected", false);
  out->id = static_cast<uint64_t>(*id);
  const std::optional<Callback> callback = ParseCallback(NextWord(&rest));
  if (!callback) return (*why = "unknown callback", false);
  out->callback = *callback;
  // Only TclFail carries a status ahead of its text: "7 TclFail 0x5 disk gone" gives id 7, status
  // 5 and the text "disk gone". The text is the rest of the line with its inner blanks kept.
  if (*callback == Callback::kTclFail) {
    const std::optional<int32_t> status = ParseArgument(NextWord(&rest));
    if (!status) return (*why = "TclFail needs a status", false);
    out->status = static_cast<uint32_t>(*status);
  }
  out->text = std::string(Trim(rest));
  if (*callback == Callback::kLoseAnchority && !out->text.empty()) {
    return (*why = "LoseAnchority takes no arguments", false);
  }
  return true;
}

bool ParseLine(std::string_view line, FaultFile* file, std::string* why) {
  std::string_view rest = line;
  const std::string_view keyword = NextWord(&rest);
  // The keywords are matched exactly, while fault codes, callbacks and firing words ignore case.
  if (keyword == "fault") {
    ArmedFault fault;
    if (!ParseFault(rest, &fault, why)) return false;
    // One entry per code is a rule of the file: lookups return the first match, so a second entry
    // would never be seen.
    if (file->Find(fault.code) != nullptr) return (*why = "fault code armed twice", false);
    file->faults.push_back(fault);
    return true;
  }
  if (keyword == "call") {
    CallCommand call;
    if (!ParseCall(rest, &call, why)) return false;
    const bool seen = std::any_of(file->calls.begin(), file->calls.end(),
                                  [&call](const CallCommand& c) { return c.id == call.id; });
    if (seen) return (*why = "call id used twice", false);
    file->calls.push_back(call);
    return true;
  }
  *why = "a line begins with fault, call or #";
  return false;
}

std::string FiringText(const ArmedFault& fault) {
  if (fault.firing == Firing::kAlways) return "always";
  if (fault.firing == Firing::kNever) return "never";
  char text[32];
  // A chance is written as a number even when it is 0 or 1, so it reads back as a chance and not
  // as never or always.
  std::snprintf(text, sizeof text, "%g", fault.chance);
  return text;
}

}  // namespace

const ArmedFault* FaultFile::Find(uint32_t code) const {
  for (const ArmedFault& fault : faults) {
    if (fault.code == code) return &fault;
  }
  return nullptr;
}

void FaultFile::Arm(const ArmedFault& fault) {
  // Disarming first keeps one entry per code; a code armed again moves to the end of the list.
  Disarm(fault.code);
  faults.push_back(fault);
}

void FaultFile::Disarm(std::optional<uint32_t> code) {
  // Without a code the predicate holds for every entry, so all faults are disarmed; the calls
  // stay.
  std::erase_if(faults, [code](const ArmedFault& f) { return !code || f.code == *code; });
}

uint64_t FaultFile::HighestCallId() const {
  uint64_t highest = 0;
  for (const CallCommand& call : calls) highest = std::max(highest, call.id);
  return highest;
}

bool ParseFaultFile(std::string_view text, FaultFile* out, std::string* error) {
  // Lines are collected in a local FaultFile, so *out is untouched when a line is wrong.
  FaultFile file;
  size_t lineNumber = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trim(text.substr(0, end));
    // The min covers a last line without a newline, where end + 1 would pass the end of the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the file.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    std::string why;
    if (!ParseLine(line, &file, &why)) {
      *error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    }
  }
  *out = std::move(file);
  return true;
}

std::string FormatFaultFile(const FaultFile& file) {
  std::string text;
  char line[160];
  for (const ArmedFault& f : file.faults) {
    // The last two arguments are written as unsigned hexadecimal: -1 becomes 0xffffffff, which
    // ParseArgument reads back as -1.
    std::snprintf(line, sizeof line, "fault %s %d %d %#x %#x %s\n", FaultCodeName(f.code),
                  f.args[0], f.args[1], static_cast<uint32_t>(f.args[2]),
                  static_cast<uint32_t>(f.args[3]), FiringText(f).c_str());
    text += line;
  }
  for (const CallCommand& c : file.calls) {
    text += "call " + std::to_string(c.id) + " " + CallbackName(c.callback);
    if (c.callback == Callback::kTclFail) {
      std::snprintf(line, sizeof line, " %#x", c.status);
      text += line;
    }
    // The text is appended directly rather than through `line`, so the buffer's size does not
    // limit its length.
    if (!c.text.empty()) text += " " + c.text;
    text += "\n";
  }
  return text;
}

std::optional<uint32_t> ParseFaultCode(std::string_view word) {
  std::string_view name = word;
  // The prefix is optional, so "FAULT_CUT_WIRE" and "cut_wire" name the same code. The number
  // below is parsed from the whole word, so a prefixed number is refused.
  if (name.size() > 6 && SameWord(name.substr(0, 6), "FAULT_")) name.remove_prefix(6);
  for (const CodeName& c : kCodes) {
    if (SameWord(name, c.name)) return c.code;
  }
  const std::optional<long long> number = ParseInteger(word, FAULT_MAIN_RECV, FAULT_CUT_WIRE);
  if (number) return static_cast<uint32_t>(*number);
  return std::nullopt;
}

const char* FaultCodeName(uint32_t code) {
  for (const CodeName& c : kCodes) {
    if (c.code == code) return c.name;
  }
  return "?";
}

std::optional<Callback> ParseCallback(std::string_view word) {
  for (size_t i = 0; i < std::size(kCallbackNames); ++i) {
    if (SameWord(word, kCallbackNames[i])) return static_cast<Callback>(i);
  }
  return std::nullopt;
}

const char* CallbackName(Callback callback) {
  // There is no range check: the value must be one that the table has a name for.
  return kCallbackNames[static_cast<size_t>(callback)];
}

std::optional<int32_t> ParseArgument(std::string_view word) {
  // The range joins the signed and unsigned 32-bit ranges, so a bit pattern can be given either
  // way: -1 and 4294967295 both give -1.
  const std::optional<long long> value = ParseInteger(word, INT32_MIN, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

bool ParseFiring(std::string_view word, Firing* firing, double* chance) {
  if (SameWord(word, "always")) {
    *firing = Firing::kAlways;
    *chance = 1.0;
    return true;
  }
  if (SameWord(word, "never")) {
    *firing = Firing::kNever;
    *chance = 0.0;
    return true;
  }
  const std::string text(word);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty word needs its own test, since strtod then stops at the very end of the text. The
  // range test is written as a negation so that a NaN, for which both comparisons are false, is
  // refused too.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) {
    return false;
  }
  *firing = Firing::kChance;
  *chance = value;
  return true;
}

// Turns member numbers from 0 to 63 into a bit mask: "0,5" sets bits 0 and 5 and gives 33. An
// empty list is the empty mask, and a repeated number changes nothing.
std::optional<uint64_t> ParseMemberList(std::string_view list) {
  uint64_t mask = 0;
  if (list.empty()) return mask;
  for (;;) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // An empty item refuses ",5", "5," and "1,,2". At most two digits means that stoi cannot
    // overflow.
    if (item.empty() || item.size() > 2 ||
        !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const int member = std::stoi(std::string(item));
    // Shifting a 64-bit value by 64 or more is undefined, so larger numbers stop here.
    if (member > 63) return std::nullopt;
    mask |= uint64_t{1} << member;
    if (comma == std::string_view::npos) return mask;
    list.remove_prefix(comma + 1);
  }
}

// Splits each mask into two 32-bit arguments, low half first, a before b. Member 33 of a is bit 33
// of the mask and so becomes bit 1 of the second argument, which then holds 2.
std::array<int32_t, 4> CutWireArgs(uint64_t a, uint64_t b) {
  const auto half = [](uint64_t mask, int shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(mask >> shift));
  };
  return {half(a, 0), half(a, 32), half(b, 0), half(b, 32)};
}

}  // namespace tcl
