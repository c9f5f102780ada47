// BatchDebugger: runs one debugger command against a crash dump with gdb in batch mode, as a
// child process started from an argument vector (never through a shell), its output and errors
// captured from one pipe, and killed when it overruns its deadline. Only the commands of a crash
// analysis are passed on (debugger_grammar.h). The debugger gets no more than reading the dump
// needs: the dump comes to it as a private copy in memory (descriptor 3), and when this process
// runs as root the child leaves the network (a network namespace of its own) and becomes the
// unprivileged user "nobody" before it starts the debugger; a child that cannot drop root does
// not run. Run by another user (the service user, who owns the machine root), the child stays
// that user in a user, network, process and mount namespace of its own, in which empty read-only
// file systems cover the machine root and the report and metrics folders, with no capability at
// exec, and in a Landlock domain that lets it read and run only the system's folders and the
// debugger's own, so that it reaches neither the machine root (not even by an owner's call such
// as chmod or truncate), the network nor another process; without them, or with a machine root
// inside those folders, it does not run. New privileges (set-user-id programs) are barred in
// every case.
// Thread-compatible: callers synchronise (Run keeps no state between calls).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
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

  // Where the child finds the dump.
  static constexpr char kDumpInChild[] = "/proc/self/fd/3";

  // The argument vector for `command` against `dump`: program, batch options, the dump, and the
  // command as one argument of its own.
  std::vector<std::string> Arguments(const std::string& dump, const std::string& command) const;

  // Runs `command` against `dump`; *output is what the debugger wrote. S_OK when it ran to its
  // end, whatever it said; E_ACCESSDENIED for a command outside the grammar or a child that
  // could not be confined; a failure when the dump cannot be read, the debugger cannot be
  // started, dies of a signal or overruns the deadline.
  com::HRESULT Run(const std::string& dump, const std::string& command, std::string* output) const;

 private:
  // Starts `program` with `argv` (null-terminated), the dump `dump` open as its descriptor 3,
  // and collects its output.
  com::HRESULT Spawn(const std::string& program, const std::vector<char*>& argv, const std::string& dump,
                     std::string* output) const;

  std::string m_program;
  std::chrono::milliseconds m_deadline;
};

}  // namespace trevelapi
