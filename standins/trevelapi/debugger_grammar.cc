/*
 * Decides whether one debugger command line belongs to a fixed grammar, answering yes or no
 * without running or rewriting it. The raw text is checked first, for its characters and for the
 * "$_" names in it. Then it is split at spaces, and the first word is looked up in a table whose
 * entry says whether a "/format" may follow and which function judges the remaining words.
 * Whatever no rule accepts is refused, so a new command needs a table entry and a new info topic
 * or variable needs its list extended.
 */
#include "standins/trevelapi/debugger_grammar.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace trevelapi {
namespace {

using Words = std::vector<std::string_view>;

// The convenience variables an expression may read. Every other "$_" name is refused: the
// debugger's internal functions ($_shell, $_as_string, ...) live there.
constexpr std::string_view kConvenienceVariables[] = {"_",       "_siginfo", "_exitcode", "_exitsignal",
                                                      "_thread", "_gthread", "_inferior"};

constexpr std::string_view kInfoTopics[] = {"registers", "all-registers", "threads", "frame", "locals",
                                            "args",      "sharedlibrary", "signals", "symbol", "line",
                                            "source",    "proc",          "auxv"};

template <size_t N>
bool OneOf(std::string_view word, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), word) != std::end(names);
}

// The words are views into `text`, so they must not outlive the command string. Only a space
// separates, and runs of spaces yield no empty words.
Words Split(std::string_view text) {
  Words words;
  for (size_t at = 0; at < text.size();) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // find gives npos for the last word; clamping it to the text's size makes `at` end the loop.
    const size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

bool IsDigits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// One leading "-" is allowed: "-5" passes, while "-" and "--5" fail because digits must follow.
bool IsCount(std::string_view word) { return IsDigits(word.substr(!word.empty() && word[0] == '-' ? 1 : 0)); }

bool IsIdentifier(std::string_view word) {
  return !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) &&
         std::all_of(word.begin(), word.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A "|" is refused wherever it stands: it is the pipe command's other name, and a crash analysis
// has no need of a bitwise or.
bool IsPrintableLine(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '|'; });
}

bool ReadsOnlyConvenienceVariables(std::string_view text) {
  for (size_t at = text.find("$_"); at != std::string_view::npos; at = text.find("$_", at + 1)) {
    // The name keeps its underscore but not the "$", as in the table: "$_siginfo.si_signo" is
    // looked up as "_siginfo", and "$_" alone as "_".
    size_t end = at + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (!OneOf(text.substr(at + 1, end - at - 1), kConvenienceVariables)) return false;
  }
  return true;
}

bool AnyArguments(const Words&) { return true; }
bool SomeArguments(const Words& args) { return !args.empty(); }
bool OptionalCount(const Words& args) { return args.empty() || (args.size() == 1 && IsDigits(args[0])); }

// At most two words, in either order, such as "full -5".
bool BacktraceArguments(const Words& args) {
  return args.size() <= 2 && std::all_of(args.begin(), args.end(), [](std::string_view w) {
           return w == "full" || w == "-full" || IsCount(w);
         });
}

bool InfoArguments(const Words& args) { return !args.empty() && OneOf(args[0], kInfoTopics); }

// Two words pass only as "level 3" or "function main", so "frame apply all" is refused.
bool FrameArguments(const Words& args) {
  if (OptionalCount(args)) return true;
  if (args.size() != 2) return false;
  return (args[0] == "level" && IsDigits(args[1])) || (args[0] == "function" && IsIdentifier(args[1]));
}

// A thread number, or inferior.thread.
bool ThreadArguments(const Words& args) {
  if (args.empty()) return true;
  if (args.size() != 1) return false;
  const size_t dot = args[0].find('.');
  if (dot == std::string_view::npos) return IsDigits(args[0]);
  // Both halves need digits: "1.2" passes; "1." and "1.2.3" fail, the latter because "2.3" still
  // holds a dot.
  return IsDigits(args[0].substr(0, dot)) && IsDigits(args[0].substr(dot + 1));
}

// `arguments` receives the words after the command word, without the name or its format.
struct Command {
  std::string_view name;
  bool takesFormat;  // "print/x"
  bool (*arguments)(const Words&);
};

constexpr Command kCommands[] = {
    {"backtrace", false, BacktraceArguments}, {"info", false, InfoArguments},
    {"print", true, AnyArguments},           {"output", true, SomeArguments},
    {"x", true, SomeArguments},              {"echo", false, AnyArguments},
    {"frame", false, FrameArguments},        {"up", false, OptionalCount},
    {"down", false, OptionalCount},          {"thread", false, ThreadArguments},
    {"list", false, AnyArguments},           {"ptype", false, SomeArguments},
    {"whatis", false, SomeArguments},        {"disassemble", false, AnyArguments},
};

// "/fmt" after a command word: letters and digits only.
bool IsFormat(std::string_view suffix) {
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

bool IsCrashAnalysisCommand(std::string_view command) {
  if (!IsPrintableLine(command) || !ReadsOnlyConvenienceVariables(command)) return false;
  Words words = Split(command);
  if (words.empty()) return false;
  // Copied as a view into `command`, so it stays valid when its element is erased below.
  const std::string_view first = words.front();
  const size_t slash = first.find('/');
  const std::string_view name = first.substr(0, slash);
  words.erase(words.begin());
  for (const Command& known : kCommands) {
    if (known.name != name) continue;
    // "x/4i" passes with suffix "4i"; "print/" fails on its empty suffix, and "info/x" because
    // info takes no format.
    if (slash != std::string_view::npos && !(known.takesFormat && IsFormat(first.substr(slash + 1)))) return false;
    return known.arguments(words);
  }
  return false;
}

}  // namespace trevelapi
