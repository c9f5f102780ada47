/*
 * Formats the usage error with explicit lengths, because a string_view need not end in a null; the
 * usage text must bring its own final newline.
 */
#include "tools/usage.h"

#include <cstdio>

int UsageError(std::string_view command, std::string_view message, std::string_view usage) {
  std::fprintf(stderr, "trevel %.*s: %.*s\n%.*s", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data(), static_cast<int>(usage.size()),
               usage.data());
  return kExitUsage;
}
