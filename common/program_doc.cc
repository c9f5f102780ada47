#include "common/program_doc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cmdline {
namespace {

constexpr size_t kWidth = 80;
constexpr size_t kListIndent = 2;
// A longer term gets a line of its own, with its text below it.
constexpr size_t kMaxTermColumn = 30;

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// `text` filled into lines of at most kWidth columns, each after `indent` spaces; the first line
// goes on from `column`, where a line already begun stands.
void AppendFilled(std::string* out, std::string_view text, size_t indent, size_t column) {
  bool lineEmpty = true;
  for (std::string_view word : Words(text)) {
    if (!lineEmpty && column + 1 + word.size() > kWidth) {
      out->append("\n").append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out->push_back(' ');
      ++column;
    }
    out->append(word);
    column += word.size();
    lineEmpty = false;
  }
  out->push_back('\n');
}

void AppendForms(std::string* out, std::string_view program, std::span<const std::string_view> forms) {
  constexpr std::string_view kLead = "usage: ";
  for (size_t i = 0; i < forms.size(); ++i) {
    out->append(i == 0 ? kLead : std::string(kLead.size(), ' '));
    const std::string head = std::string(program) + (forms[i].empty() ? "" : " ");
    out->append(head);
    AppendFilled(out, forms[i], kLead.size() + head.size() + 2, kLead.size() + head.size());
  }
}

void AppendParagraphs(std::string* out, std::span<const std::string_view> paragraphs) {
  for (std::string_view paragraph : paragraphs) {
    out->push_back('\n');
    AppendFilled(out, paragraph, 0, 0);
  }
}

void AppendList(std::string* out, std::string_view heading, const std::vector<DocEntry>& entries) {
  if (entries.empty()) return;
  size_t termWidth = 0;
  for (const DocEntry& e : entries) {
    if (e.term.size() + kListIndent + 2 <= kMaxTermColumn) termWidth = std::max(termWidth, e.term.size());
  }
  const size_t textColumn = kListIndent + termWidth + 2;
  out->append("\n").append(heading).append(":\n");
  for (const DocEntry& e : entries) {
    out->append(kListIndent, ' ').append(e.term);
    if (e.term.size() <= termWidth) {
      out->append(textColumn - kListIndent - e.term.size(), ' ');
    } else {
      out->append("\n").append(textColumn, ' ');
    }
    AppendFilled(out, e.text, textColumn, textColumn);
  }
}

// --- man(7) markup ------------------------------------------------------------------------------

// Text as roff reads it literally: backslashes and minus signs escaped, and a leading period or
// apostrophe kept from being read as a request.
std::string Roff(std::string_view text) {
  std::string out;
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

bool IsMarkup(char c) { return c == ' ' || c == '[' || c == ']' || c == '|' || c == ',' || c == ';'; }

// A word of a term is what the user types as it stands (bold), or in capitals what they give
// (italic); brackets, bars and separators stay roman.
std::string RoffTerm(std::string_view term) {
  std::string out;
  size_t at = 0;
  while (at < term.size()) {
    if (IsMarkup(term[at])) {
      out += term[at++];
      continue;
    }
    size_t end = at;
    while (end < term.size() && !IsMarkup(term[end])) ++end;
    const std::string_view word = term.substr(at, end - at);
    const bool literal = word[0] == '-' || std::any_of(word.begin(), word.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                         });
    out.append(literal ? "\\fB" : "\\fI").append(Roff(word)).append("\\fR");
    at = end;
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

void AppendManForms(std::string* out, std::string_view program, std::span<const std::string_view> forms) {
  for (size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) out->append(".br\n");
    out->append("\\fB").append(Roff(program)).append("\\fR");
    if (!forms[i].empty()) out->append(" ").append(RoffTerm(forms[i]));
    out->append("\n");
  }
}

void AppendManParagraphs(std::string* out, std::span<const std::string_view> paragraphs) {
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out->append(".PP\n");
    out->append(Roff(paragraphs[i])).append("\n");
  }
}

void AppendManList(std::string* out, std::span<const DocEntry> entries, bool termsAsTyped) {
  for (const DocEntry& e : entries) {
    out->append(".TP\n").append(termsAsTyped ? RoffTerm(e.term) : "\\fB" + Roff(e.term) + "\\fR");
    out->append("\n").append(Roff(e.text)).append("\n");
  }
}

void AppendManSection(std::string* out, std::string_view title, std::span<const DocEntry> entries,
                      bool termsAsTyped) {
  if (entries.empty()) return;
  out->append(".SH ").append(title).append("\n");
  AppendManList(out, entries, termsAsTyped);
}

void AppendManCommand(std::string* out, std::string_view program, const CommandDoc& command) {
  out->append(".SS \"").append(Roff(program)).append(" ").append(Roff(command.name)).append("\"\n");
  AppendManForms(out, program, command.synopsis);
  out->append(".PP\n");
  AppendManParagraphs(out, command.description);
  AppendManList(out, command.commands, true);
  if (command.options.empty()) return;
  out->append(".PP\nOptions of \\fB").append(Roff(command.name)).append("\\fR:\n");
  AppendManList(out, command.options, true);
}

void AppendSeeAlso(std::string* out, std::span<const std::string_view> pages) {
  if (pages.empty()) return;
  out->append(".SH SEE ALSO\n");
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t open = pages[i].find('(');
    out->append(".BR ").append(Roff(pages[i].substr(0, open))).append(" ");
    out->append(pages[i].substr(open)).append(i + 1 < pages.size() ? " ,\n" : "\n");
  }
}

// --- the words of a command line ----------------------------------------------------------------

// The words and the markup of a term, in order: "[--from IP]" is "[", "--from", "IP", "]".
std::vector<std::string_view> TermTokens(std::string_view term) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at < term.size()) {
    if (term[at] == ' ' || term[at] == ',') {
      ++at;
    } else if (IsMarkup(term[at])) {
      tokens.push_back(term.substr(at++, 1));
    } else {
      size_t end = at;
      while (end < term.size() && !IsMarkup(term[end])) ++end;
      tokens.push_back(term.substr(at, end - at));
      at = end;
    }
  }
  return tokens;
}

bool IsOption(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// Whether one of the terms shows `option` followed by the value it takes.
bool TakesValue(std::string_view option, std::span<const DocEntry> entries) {
  for (const DocEntry& e : entries) {
    const std::vector<std::string_view> tokens = TermTokens(e.term);
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i] == option && !IsOption(tokens[i + 1]) && !IsMarkup(tokens[i + 1][0])) return true;
    }
  }
  return false;
}

std::vector<DocEntry> WithHelp(std::span<const DocEntry> options) {
  std::vector<DocEntry> all(options.begin(), options.end());
  all.push_back(kHelpOption);
  return all;
}

}  // namespace

std::string_view ProjectVersion() { return TREVEL_VERSION; }

std::string VersionText(std::string_view program) {
  return std::string(program).append(" (Trevel) ").append(ProjectVersion()).append("\n");
}

std::string UsageText(const ProgramDoc& program) {
  std::string out;
  AppendForms(&out, program.name, program.synopsis);
  AppendParagraphs(&out, program.description);
  std::vector<DocEntry> commands;
  for (const CommandDoc& c : program.commands) {
    if (!c.summary.empty()) commands.push_back({c.name, c.summary});
  }
  AppendList(&out, "Commands", commands);
  AppendList(&out, "Options", {program.options.begin(), program.options.end()});
  return out;
}

std::string CommandUsageText(const ProgramDoc& program, const CommandDoc& command) {
  std::string out;
  AppendForms(&out, program.name, command.synopsis);
  AppendParagraphs(&out, command.description);
  AppendList(&out, "Commands", {command.commands.begin(), command.commands.end()});
  AppendList(&out, "Options", WithHelp(command.options));
  return out;
}

std::string ManPage(const ProgramDoc& program) {
  std::string out = ".TH " + Upper(program.name) + " " + std::to_string(program.section) +
                    " \"\" \"Trevel " + std::string(ProjectVersion()) + "\" \"Trevel\"\n.nh\n";
  out.append(".SH NAME\n").append(Roff(program.name)).append(" \\- ").append(Roff(program.summary)).append("\n");
  out.append(".SH SYNOPSIS\n");
  AppendManForms(&out, program.name, program.synopsis);
  out.append(".SH DESCRIPTION\n");
  AppendManParagraphs(&out, program.description);
  if (!program.commands.empty()) {
    out.append(".SH COMMANDS\nEvery command also takes \\fB\\-h\\fR and \\fB\\-\\-help\\fR, which print its usage.\n");
    for (const CommandDoc& c : program.commands) AppendManCommand(&out, program.name, c);
  }
  AppendManSection(&out, "OPTIONS", program.options, true);
  AppendManSection(&out, "EXIT STATUS", program.exitStatus, false);
  AppendManSection(&out, "ENVIRONMENT", program.environment, false);
  AppendManSection(&out, "FILES", program.files, false);
  AppendSeeAlso(&out, program.seeAlso);
  return out;
}

const CommandDoc* FindCommand(const ProgramDoc& program, std::span<char* const> words) {
  const CommandDoc* found = nullptr;
  size_t foundWords = 0;
  for (const CommandDoc& c : program.commands) {
    const std::vector<std::string_view> parts = Words(c.name);
    if (parts.size() <= foundWords || parts.size() > words.size()) continue;
    if (std::equal(parts.begin(), parts.end(), words.begin())) {
      found = &c;
      foundWords = parts.size();
    }
  }
  return found;
}

bool AsksForHelp(std::span<char* const> words, std::span<const DocEntry> options,
                 std::span<const DocEntry> commands) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "-h" || word == "--help") return true;
    if (IsOption(word) && (TakesValue(word, options) || TakesValue(word, commands))) ++i;
  }
  return false;
}

std::optional<int> AnswerHelpOrVersion(const ProgramDoc& program, int argc, char** argv) {
  const std::span<char* const> words(argv + 1, static_cast<size_t>(argc > 0 ? argc - 1 : 0));
  if (AsksForHelp(words, program.options)) {
    std::fputs(UsageText(program).c_str(), stdout);
    return 0;
  }
  if (std::any_of(words.begin(), words.end(), [](const char* w) { return std::strcmp(w, "--version") == 0; })) {
    std::fputs(VersionText(program.name).c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

int UsageError(const ProgramDoc& program, std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n%s", static_cast<int>(program.name.size()), program.name.data(),
               static_cast<int>(message.size()), message.data(), UsageText(program).c_str());
  return kExitUsage;
}

}  // namespace cmdline
