// The description of a program's command line, from which both its usage text (printed by -h and
// --help, and after a usage error) and its manual page are made, so that the two cannot disagree;
// the --help and --version answers every program gives; and the project's version.
// Safe for concurrent use: constant tables and pure functions (the answers write to stdout).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cmdline {

// The exit status of a command line a program cannot take.
inline constexpr int kExitUsage = 2;

// One item of a list: a command or an option with its arguments ("list CLOUD", "--from IP",
// "-h, --help"), and what it does. In a term, words in capitals stand for what the user gives;
// an option followed by such a word takes a value.
struct DocEntry {
  std::string_view term;
  std::string_view text;
};

// A command of a program with commands ("cloud"), or a command of such a command ("diag filter").
struct CommandDoc {
  std::string_view name;
  std::string_view summary;                        // one line in the program's list; "" for a
                                                   // command of a command
  std::span<const std::string_view> synopsis;      // the forms, each after the program's name
  std::span<const std::string_view> description;   // paragraphs
  std::span<const DocEntry> commands;
  std::span<const DocEntry> options;
};

struct ProgramDoc {
  std::string_view name = {};
  int section = 8;
  std::string_view summary = {};                        // what the program is, for the page's NAME
  std::span<const std::string_view> synopsis = {};      // the forms, each after the program's name
  std::span<const std::string_view> description = {};   // paragraphs
  std::span<const CommandDoc> commands = {};
  std::span<const DocEntry> options = {};
  std::span<const DocEntry> exitStatus = {};
  std::span<const DocEntry> environment = {};
  std::span<const DocEntry> files = {};
  std::span<const std::string_view> seeAlso = {};       // "cairnd(8)"
};

// The options every program takes.
inline constexpr DocEntry kHelpOption{"-h, --help", "print the usage text and exit"};
inline constexpr DocEntry kVersionOption{"--version", "print the program's name and version and exit"};

// The project's version, "MAJOR.MINOR", as the build gives it.
std::string_view ProjectVersion();
// "NAME (Trevel) VERSION" and a newline.
std::string VersionText(std::string_view program);

// The usage text of the program: its forms, description, commands (each with its summary) and
// options, wrapped for an 80-column terminal.
std::string UsageText(const ProgramDoc& program);
// The usage text of one of its commands.
std::string CommandUsageText(const ProgramDoc& program, const CommandDoc& command);
// The program's manual page in man(7) markup: every section, and every command in full.
std::string ManPage(const ProgramDoc& program);

// The command of `program` named by the first words of `words` (the longest name that matches),
// or null.
const CommandDoc* FindCommand(const ProgramDoc& program, std::span<char* const> words);
// Whether `words` ask for help: "-h" or "--help" among them, other than as the value of an option
// that the terms of `options` and `commands` say takes one.
bool AsksForHelp(std::span<char* const> words, std::span<const DocEntry> options,
                 std::span<const DocEntry> commands = {});

// For a program without commands: with -h or --help among argv[1..] it prints the usage text,
// with --version the version, both on stdout, and returns 0; else nothing.
std::optional<int> AnswerHelpOrVersion(const ProgramDoc& program, int argc, char** argv);
// Prints "NAME: MESSAGE" and the usage text on stderr; returns kExitUsage.
int UsageError(const ProgramDoc& program, std::string_view message);

}  // namespace cmdline
