#include "tests/support/run_trevel.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "tests/support/machine_root.h"

namespace testsupport {
namespace {

std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

CliRun RunTrevel(const std::vector<std::string>& args) { return RunTrevelIn(TestMachineRoot(), args); }

CliRun RunTrevelIn(const std::string& root, const std::vector<std::string>& args) {
  // Appended piece by piece: GCC 12 at -O3 takes " " + string (an insert at the front) for an
  // overlapping copy, a false -Wrestrict.
  std::string command = "TREVEL_ROOT=";
  command.append(Quote(root)).append(" " TREVEL_BIN);
  for (const std::string& a : args) command.append(" ").append(Quote(a));
  command += " 2>&1";
  CliRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 512> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) run.out.append(chunk.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace testsupport
