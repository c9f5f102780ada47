#include "tests/support/run_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace testsupport {
namespace {

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.append(1, c);
    }
  }
  return quoted.append("'");
}

}  // namespace

CliRun RunCommand(const std::vector<std::string>& words) {
  // Appended piece by piece: GCC 12 at -O3 takes " " + string (an insert at the front) for an
  // overlapping copy, a false -Wrestrict.
  std::string command;
  for (const std::string& word : words) command.append(Quote(word)).append(" ");
  command.append("2>&1");
  CliRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) run.out.append(chunk.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace testsupport
