// The commands a crash analysis may run in the debugger, as a fixed grammar: the full names of
// the commands that look at a dump (backtrace, info of a known topic, print, output, x, echo,
// frame, up, down, thread, list, ptype, whatis, disassemble), each with the arguments it takes.
// Abbreviations, prefixes that run other commands ("thread apply", "frame apply", "with",
// "eval"), the shell, pipes, Python, script files, definitions, settings, the commands that
// write files, and the debugger's internal functions ($_shell and the like) are not in it.
// Safe for concurrent use (pure functions).
#pragma once

#include <string_view>

namespace trevelapi {

// True for a command of the grammar: printable ASCII only, one line, no "|".
bool IsCrashAnalysisCommand(std::string_view command);

}  // namespace trevelapi
