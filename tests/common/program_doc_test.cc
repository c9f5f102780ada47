// The usage text and the manual page made from one description: wrapping, the markup's escapes,
// and which words ask for help.
#include "common/program_doc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using cmdline::CommandDoc;
using cmdline::DocEntry;
using cmdline::ProgramDoc;
using Lines = std::string_view[];

// Forms leave out the program's name. The usage text puts it before each one and indents the
// second by seven spaces, the width of "usage: ".
constexpr Lines kForms = {"[--from IP] fetch NAME", "--version"};
constexpr Lines kText = {
    "A paragraph long enough to be filled into more than one line of the terminal, with a path "
    "such as HKLM\\Software and a word-with-hyphens.",
    ".a paragraph that begins with a period",
};
// Texts start after 14 characters: two spaces, the ten of "fetch NAME" and two more. The second
// term runs past that, so its text moves to the next line at the same indent.
constexpr DocEntry kCommandList[] = {
    {"fetch NAME", "short"},
    {"a-term-far-too-long-for-the-column-of-terms", "its text goes on the next line"},
};
// The three shapes matter to AsksForHelp: --from takes the next word as its value, while --anchor,
// closed by its bracket, and --json take none.
constexpr DocEntry kOptions[] = {{"--from IP", "from there"}, {"[--anchor] NAME", "both"}, {"--json", "as JSON"}};
// The second command has no summary, which keeps it out of the program's usage but not out of the
// manual page. Its name begins with the first one's, so a lookup has two candidates.
constexpr CommandDoc kCommands[] = {
    {"get", "get things", kForms, kText, kCommandList, kOptions},
    {"get more", "", kForms, kText, {}, {}},
};
constexpr ProgramDoc kProgram = {
    .name = "prog", .summary = "a test program", .synopsis = kForms, .description = kText,
    .commands = kCommands, .options = kOptions,
};

// getline yields no extra empty line for a final line feed, so an empty entry means a real blank
// line in the text.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProgramDoc, UsageFitsTheTerminalAndPutsALongTermOnALineOfItsOwn) {
  const std::string usage = cmdline::CommandUsageText(kProgram, kCommands[0]);
  for (const std::string& line : LinesOf(usage)) EXPECT_LE(line.size(), 80u) << line;
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(usage.rfind("usage: prog [--from IP] fetch NAME\n       prog --version\n", 0), 0u) << usage;
  EXPECT_NE(usage.find("\n  fetch NAME  short\n"), std::string::npos) << usage;
  EXPECT_NE(usage.find("\n  a-term-far-too-long-for-the-column-of-terms\n              its text"), std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\n  -h, --help"), std::string::npos) << usage;
}

TEST(ProgramDoc, ProgramUsageListsOnlyTheCommandsWithASummary) {
  const std::string usage = cmdline::UsageText(kProgram);
  // The blank line right after "get" is part of the match, so a listed "get more" would break it.
  EXPECT_NE(usage.find("\nCommands:\n  get  get things\n\nOptions:\n"), std::string::npos) << usage;
}

TEST(ProgramDoc, ManPageEscapesWhatRoffWouldReadAsMarkup) {
  const std::string page = cmdline::ManPage(kProgram);
  EXPECT_EQ(page.rfind(".TH PROG 8 ", 0), 0u) << page;
  // One backslash in the description becomes \e and each hyphen \-. The paragraph that starts with
  // a period gets \& before it, since roff takes a line beginning with a period as a request.
  EXPECT_NE(page.find("HKLM\\eSoftware and a word\\-with\\-hyphens."), std::string::npos) << page;
  EXPECT_NE(page.find("\n\\&.a paragraph"), std::string::npos) << page;
  EXPECT_NE(page.find("\\fBprog\\fR [\\fB\\-\\-from\\fR \\fIIP\\fR] \\fBfetch\\fR \\fINAME\\fR\n"), std::string::npos)
      << page;
  EXPECT_NE(page.find(".SS \"prog get more\"\n"), std::string::npos) << page;
  for (const std::string& line : LinesOf(page)) {
    EXPECT_FALSE(line.empty()) << "a blank line is a paragraph break roff warns about";
  }
}

TEST(ProgramDoc, HelpIsAskedByAWordThatIsNoOptionsValue) {
  struct Case {
    std::vector<std::string> words;
    bool help;
  } cases[] = {
      {{"-h"}, true},
      {{"fetch", "x", "--help"}, true},
      {{"--from", "-h"}, false},           // the value of --from
      {{"--from", "ip", "-h"}, true},
      {{"--anchor", "-h"}, true},          // --anchor takes none, though a word follows its bracket
      {{"--json", "--help"}, true},
      {{"--helpless", "x"}, false},
      {{}, false},
  };
  // Not const, because AsksForHelp is given pointers to writable characters, as main's argv has
  // them.
  for (Case& c : cases) {
    std::vector<char*> words;
    for (std::string& w : c.words) words.push_back(w.data());
    EXPECT_EQ(cmdline::AsksForHelp(words, kOptions, kCommandList), c.help) << ::testing::PrintToString(c.words);
  }
}

TEST(ProgramDoc, TheLongestCommandNameIsFound) {
  std::string get = "get";
  std::string more = "more";
  std::string other = "other";
  char* getMore[] = {get.data(), more.data()};
  char* getOther[] = {get.data(), other.data()};
  char* none[] = {other.data()};
  // Both names match here and the longer must win. Comparing addresses shows that the result
  // points into kCommands.
  EXPECT_EQ(cmdline::FindCommand(kProgram, getMore), &kCommands[1]);
  EXPECT_EQ(cmdline::FindCommand(kProgram, getOther), &kCommands[0]);
  EXPECT_EQ(cmdline::FindCommand(kProgram, none), nullptr);
}

}  // namespace
