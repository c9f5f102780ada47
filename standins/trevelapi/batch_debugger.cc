/*
 * Runs a debugger as a child process and gathers what it prints, within a time and size limit. Run
 * vets the command, finds the program and builds the argument vector; Spawn then forks, closes its
 * own write end and reads the pipe until it ends or the deadline passes. Child owns the process
 * from the fork on, so a return from Spawn after that point leaves it reaped.
 */
#include "standins/trevelapi/batch_debugger.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace trevelapi {
namespace {

using Clock = std::chrono::steady_clock;

// Commands that only look at the dump. "thread" and "frame" are here for selecting one; their
// "apply" forms, which run further commands, are refused by word.
constexpr std::string_view kInspectionCommands[] = {
    "backtrace", "bt",     "where", "info", "i",     "print",  "p",
    "inspect",   "output", "echo",  "x",    "frame", "f",      "up",
    "down",      "thread", "list",  "l",    "ptype", "whatis", "disassemble"};

std::vector<std::string> Words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The command word without a format suffix ("print/x" -> "print").
std::string_view CommandWord(std::string_view word) { return word.substr(0, word.find('/')); }

// A started child, killed and reaped when its owner goes away before it ended.
class Child {
 public:
  explicit Child(pid_t pid) : m_pid(pid) {}
  ~Child() {
    // Wait sets m_pid to -1, and kill with -1 would signal every process this one may signal, so
    // the test matters.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once it ended.
  int Wait() {
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid;
};

// Only async-signal-safe calls between fork and exec: everything was prepared before.
[[noreturn]] void ExecChild(const char* program, char* const argv[], int out, int in) {
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  ::execv(program, argv);
  ::_exit(127);
}

// Reads `fd` to its end or the deadline; false at the deadline.
bool ReadUntilEnd(int fd, Clock::time_point deadline, std::string* output) {
  std::array<char, 4096> chunk;
  for (;;) {
    // Worked out anew on each pass, so steady output or interrupted calls cannot stretch the
    // deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    // With 4194000 of the 4194304 bytes held, a full chunk adds 304; later chunks add nothing but
    // are still read, or the child would block on a full pipe. The subtraction cannot wrap because
    // Run starts with an empty output.
    const size_t room = BatchDebugger::kOutputLimit - output->size();
    output->append(chunk.data(), std::min(room, static_cast<size_t>(n)));
  }
}

com::HRESULT ResultOf(int status) {
  // ExecChild exits with 127 when execv fails; any other exit code, even a nonzero one, counts as
  // having run.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return com::HresultFromWin32(platform::kErrorFileNotFound);
  }
  return WIFEXITED(status) ? com::S_OK : com::E_FAIL;
}

}  // namespace

std::string BatchDebugger::FindProgram(const std::string& program) {
  // Returned without a look at the disk; a wrong path shows up later as exit code 127.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = folder.empty() ? "." : folder;
    candidate.append("/").append(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool BatchDebugger::InspectionCommand(std::string_view command) {
  for (char c : command) {
    // Without the cast, bytes from 0x80 up, as in UTF-8 text, would be negative where char is
    // signed and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const std::vector<std::string> words = Words(command);
  if (words.empty()) return false;
  bool known = false;
  for (std::string_view name : kInspectionCommands) known = known || CommandWord(words[0]) == name;
  // "thread 2" passes, while "thread apply all bt" fails on its second word. Names must match
  // whole, so "disas" is refused.
  for (const std::string& word : words) known = known && word != "apply";
  return known && command.find("$_shell") == std::string_view::npos;
}

std::vector<std::string> BatchDebugger::Arguments(const std::string& dump,
                                                  const std::string& command) const {
  // -nx skips gdb's start-up files, and -iex runs before the dump is loaded, so auto-loading is
  // already off by then.
  return {m_program,           "--batch", "-nx", "-q",  "-iex",
          "set auto-load off", "-c",      dump,  "-ex", command};
}

com::HRESULT BatchDebugger::Run(const std::string& dump, const std::string& command,
                                std::string* output) const {
  output->clear();
  if (!InspectionCommand(command)) return com::E_ACCESSDENIED;
  const std::string program = FindProgram(m_program);
  if (program.empty()) return com::HresultFromWin32(platform::kErrorFileNotFound);
  std::vector<std::string> args = Arguments(dump, command);
  // These pointers lead into args, which must stay alive and unchanged until Spawn has forked.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Spawn(program, argv, output);
}

com::HRESULT BatchDebugger::Spawn(const std::string& program, const std::vector<char*>& argv,
                                  std::string* output) const {
  const platform::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int ends[2];
  if (platform::NoteSysFailure(!input || ::pipe2(ends, O_CLOEXEC) != 0, "pipe2")) {
    return com::HresultFromWin32(platform::LastWin32Error());
  }
  const platform::UniqueFd readEnd(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);
  const pid_t pid = ::fork();
  if (platform::NoteSysFailure(pid < 0, "fork")) {
    return com::HresultFromWin32(platform::LastWin32Error());
  }
  if (pid == 0) ExecChild(program.c_str(), argv.data(), writeEnd.Get(), input.Get());
  Child child(pid);
  // While this process held a write end, the read would never see the end of the pipe and a run
  // would last until the deadline.
  writeEnd = platform::UniqueFd();
  // Returning here destroys child, which kills and reaps the process; what was read so far stays
  // in output.
  if (!ReadUntilEnd(readEnd.Get(), Clock::now() + m_deadline, output)) {
    return com::HresultFromWin32(platform::kErrorWaitTimeout);
  }
  return ResultOf(child.Wait());
}

}  // namespace trevelapi
