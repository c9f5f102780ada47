// BatchDebugger: runs one debugger command against a crash dump with gdb in batch mode, as a
// child process started from an argument vector (never through a shell), its output and errors
// captured from one pipe, and killed when it overruns its deadline. Only inspection commands
// are passed on: a command that could start a program or run other commands is refused.
// Thread-compatible: callers synchronise (Run keeps no state between calls).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"

namespace trevelapi {

class BatchDebugger final {
 public:
  static constexpr std::chrono::milliseconds kDeadline{60'000};
  // Output beyond this is read and dropped, so a runaway command cannot exhaust memory.
  static constexpr size_t kOutputLimit = size_t{4} << 20;

  // `program` is found through PATH when it has no "/".
  explicit BatchDebugger(std::string program = "gdb",
                         std::chrono::milliseconds deadline = kDeadline)
      : m_program(std::move(program)), m_deadline(deadline) {}

  // The path of `program`: as given when it names a folder, else the first executable of that
  // name on PATH; empty when there is none.
  static std::string FindProgram(const std::string& program);

  // True for a command whose first word is an inspection command and that names nothing that
  // runs other commands or programs ("apply" forms, $_shell) and holds no control characters.
  static bool InspectionCommand(std::string_view command);

  // The argument vector for `command` against `dump`: program, batch options, the dump, and the
  // command as one argument of its own.
  std::vector<std::string> Arguments(const std::string& dump, const std::string& command) const;

  // Runs `command` against `dump`; *output is what the debugger wrote. S_OK when it ran to its
  // end, whatever it said; E_ACCESSDENIED for a command that is not an inspection command; a
  // failure when the debugger cannot be started, dies of a signal or overruns the deadline.
  com::HRESULT Run(const std::string& dump, const std::string& command, std::string* output) const;

 private:
  // Starts `program` with `argv` (null-terminated) and collects its output.
  com::HRESULT Spawn(const std::string& program, const std::vector<char*>& argv,
                     std::string* output) const;

  std::string m_program;
  std::chrono::milliseconds m_deadline;
};

}  // namespace trevelapi
