// The command line of trevel as its usage texts and its manual page describe it: every command
// with its forms, what it does, its commands and options; and how a command answers a command line
// it cannot take. Safe for concurrent use (constant tables; UsageError only writes to stderr).
#pragma once

#include <string_view>

#include "common/program_doc.h"

inline constexpr int kExitUsage = cmdline::kExitUsage;

// trevel and every command it has ("cloud", and commands of commands such as "diag filter").
const cmdline::ProgramDoc& TrevelDoc();

// Prints "trevel COMMAND: MESSAGE" and the usage text of COMMAND on stderr; returns kExitUsage.
// REQUIRES: COMMAND is a command of TrevelDoc().
int UsageError(std::string_view command, std::string_view message);
