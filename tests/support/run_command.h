// Runs a program through the shell as a user would, each word quoted, and returns its exit status
// with everything it printed on standard output and standard error together. Header only, so
// that every test program that runs one gets it without a source file of its own.
// Thread-compatible: callers synchronise.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct CliRun {
  int status;       // exit status, -1 when it did not exit normally
  std::string out;  // standard output and standard error together
};

inline std::string ShellQuoted(const std::string& word) {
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

// `words[0]` is found through PATH unless it is a path.
inline CliRun RunCommand(const std::vector<std::string>& words) {
  // Appended piece by piece: GCC 12 at -O3 takes " " + string (an insert at the front) for an
  // overlapping copy, a false -Wrestrict.
  std::string command;
  for (const std::string& word : words) command.append(ShellQuoted(word)).append(" ");
  command.append("2>&1");
  CliRun run{-1, ""};
  const auto closePipe = [](FILE* pipe) { return pclose(pipe); };
  std::unique_ptr<FILE, decltype(closePipe)> pipe(popen(command.c_str(), "r"), closePipe);
  if (!pipe) return run;
  std::array<char, 4096> chunk;
  while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe.get())) {
    run.out.append(chunk.data(), n);
  }
  const int raw = pclose(pipe.release());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace testsupport
