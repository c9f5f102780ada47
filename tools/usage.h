// How every trevel command answers a command line it cannot take: one line naming the command
// and what is wrong, then the command's usage text, on stderr, and the exit status for bad
// arguments. Safe for concurrent use (it only writes to stderr).
#pragma once

#include <string_view>

inline constexpr int kExitUsage = 2;

// Prints "trevel COMMAND: MESSAGE" and `usage`; returns kExitUsage.
int UsageError(std::string_view command, std::string_view message, std::string_view usage);
