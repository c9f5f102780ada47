#include "standins/trevelapi/batch_debugger.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/logpath.h"
#include "common/metrics/textfile.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "standins/trevelapi/debugger_grammar.h"
#include "platform/unique_fd.h"

namespace trevelapi {
namespace {

using Clock = std::chrono::steady_clock;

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

// Who the child becomes. Root's children become "nobody" in a network namespace of their own.
// Another user's child stays that user but is isolated: a user, network, process and mount
// namespace of its own (so no network, and no other process to signal or trace), the folders
// where that user keeps files (the machine root, the report and metrics folders) hidden under
// empty read-only file systems, so that not even an owner's call (chmod, chown, truncate)
// reaches them, no capability once it runs the debugger, and a Landlock domain in which it reads
// and runs only the system's folders and the debugger's own.
struct Confinement {
  bool dropRoot = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<std::string> readable;  // when isolated
  std::vector<std::string> hidden;    // when isolated
};

constexpr uid_t kNobodyFallback = 65534;
constexpr const char* kSystemFolders[] = {"/usr", "/etc", "/lib", "/lib32", "/lib64", "/bin", "/sbin"};

bool Beneath(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [end, unused] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// The folders an isolated child reads; empty when the machine root lies beneath one of them,
// where no domain could keep it out.
std::vector<std::string> ReadableFolders(const std::string& program) {
  std::vector<std::string> folders(std::begin(kSystemFolders), std::end(kSystemFolders));
  folders.push_back(std::filesystem::path(program).parent_path().string());
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(platform::MachineRoot(), ec);
  for (const std::string& folder : folders) {
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, ec);
    if (!ec && Beneath(root, real)) return {};
  }
  return folders;
}

// The existing folders where the user keeps files, which an isolated child must not reach at all:
// the machine root, and the report folder and the metrics' folder when they lie elsewhere.
std::vector<std::string> HiddenFolders() {
  std::vector<std::string> hidden;
  for (const std::string& folder : {platform::MachineRoot(), LogRootDirectory(), metrics::ReadTextfileDirectory()}) {
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(real, ec)) continue;
    const bool covered = std::any_of(hidden.begin(), hidden.end(), [&](const std::string& outer) {
      return Beneath(real, outer);
    });
    if (!covered) hidden.push_back(real.string());
  }
  return hidden;
}

Confinement ConfinementHere(const std::string& program) {
  Confinement confinement;
  if (::geteuid() != 0) {
    confinement.readable = ReadableFolders(program);
    confinement.hidden = HiddenFolders();
    return confinement;
  }
  confinement.dropRoot = true;
  confinement.uid = kNobodyFallback;
  confinement.gid = kNobodyFallback;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 1024> text{};
  if (::getpwnam_r("nobody", &entry, text.data(), text.size(), &found) == 0 && found != nullptr) {
    confinement.uid = found->pw_uid;
    confinement.gid = found->pw_gid;
  }
  return confinement;
}

#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

// Landlock's first file system rights, all handled: whatever no rule grants is refused; from the
// third version of its interface on, truncating as well.
constexpr uint64_t kFirstAccess = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
constexpr long kTruncateAbi = 3;
constexpr uint64_t kReadAccess = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
constexpr uint64_t kNullAccess =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;

// Grants `access` beneath `path`; a path that is not there grants nothing.
bool AddRule(int ruleset, const char* path, uint64_t access) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return true;
  landlock_path_beneath_attr rule{access, fd};
  const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  ::close(fd);
  return added == 0;
}

// The Landlock domain of an isolated child: reading and running beneath `folders` (paths
// prepared before the fork) and /dev/null, nothing else. False when the kernel gives no domain.
bool EnterReadOnlyDomain(const std::vector<const char*>& folders) {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = kFirstAccess | (abi >= kTruncateAbi ? LANDLOCK_ACCESS_FS_TRUNCATE : 0);
  const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) return false;
  bool ruled = AddRule(ruleset, "/dev/null", kNullAccess & attr.handled_access_fs);
  for (const char* folder : folders) ruled = ruled && AddRule(ruleset, folder, kReadAccess);
  const bool entered = ruled && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                       ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(ruleset);
  return entered;
}

// Hides each of `folders` under an empty read-only file system, in the child's own mount
// namespace, whose mounts no longer reach the parent's.
bool HideFolders(const std::vector<const char*>& folders) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const char* folder : folders) {
    if (::mount("none", folder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0555,size=4k") != 0) {
      return false;
    }
  }
  return true;
}

// Empties the bounding set, so that no program the child runs gains a capability in its user
// namespace (its own user is not root there, so its other sets empty at exec). False when the
// first one cannot be dropped; the kernel's last one ends the loop.
bool DropCapabilities() {
  for (int cap = 0;; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == 0) continue;
    return cap > 0 && errno == EINVAL;
  }
}

// Leaves the network and, for root, root itself, or hides the machine root from the isolated
// child and enters its domain; false when the child is not confined. The child has one thread,
// so the raw system calls change all of it (the library's wrappers would try to reach threads
// that are not there, and are not safe between fork and exec).
bool Confine(const Confinement& confinement, const std::vector<const char*>& readable,
             const std::vector<const char*>& hidden) {
  if (!confinement.dropRoot) return HideFolders(hidden) && DropCapabilities() && EnterReadOnlyDomain(readable);
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const gid_t gid = confinement.gid;
  const uid_t uid = confinement.uid;
  if (::chdir("/") != 0 || ::syscall(SYS_setgroups, 0, nullptr) != 0 ||
      ::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
    return false;
  }
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

// A new process as fork makes it; an isolated child is made in its own user, network, process
// (the first process of it) and mount namespaces, -1 when the kernel refuses them.
pid_t NewChild(const Confinement& confinement) {
  if (confinement.dropRoot) return ::fork();
  return static_cast<pid_t>(
      ::syscall(SYS_clone, SIGCHLD | CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS, 0, 0, 0, 0));
}

constexpr int kDumpFdInChild = 3;
constexpr int kExitNotConfined = 126;

// Only async-signal-safe calls between fork and exec: everything was prepared before.
[[noreturn]] void ExecChild(const char* program, char* const argv[], int out, int in, int dump,
                            const Confinement& confinement, const std::vector<const char*>& readable,
                            const std::vector<const char*>& hidden) {
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  if (dump == kDumpFdInChild) {
    ::fcntl(dump, F_SETFD, 0);
  } else {
    ::dup2(dump, kDumpFdInChild);
  }
  if (!Confine(confinement, readable, hidden)) ::_exit(kExitNotConfined);
  ::execv(program, argv);
  ::_exit(127);
}

// The dump as the child reads it: a private copy in memory, since the child could not open the
// file again (a child that leaves root is no longer its owner; an isolated one reads no file of
// the machine root).
platform::UniqueFd DumpForChild(const std::string& dump) {
  platform::UniqueFd file(::open(dump.c_str(), O_RDONLY | O_CLOEXEC));
  if (platform::NoteSysFailure(!file, "open")) return file;
  platform::UniqueFd copy(::memfd_create("crash-dump", MFD_CLOEXEC));
  if (platform::NoteSysFailure(!copy, "memfd_create")) return copy;
  for (;;) {
    const ssize_t moved = ::sendfile(copy.Get(), file.Get(), nullptr, size_t{1} << 30);
    if (moved < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(moved < 0, "sendfile")) return platform::UniqueFd();
    if (moved == 0) break;
  }
  return copy;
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
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    return com::HresultFromWin32(platform::kErrorFileNotFound);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNotConfined) return com::E_ACCESSDENIED;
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
  if (!IsCrashAnalysisCommand(command)) return com::E_ACCESSDENIED;
  const std::string program = FindProgram(m_program);
  if (program.empty()) return com::HresultFromWin32(platform::kErrorFileNotFound);
  std::vector<std::string> args = Arguments(kDumpInChild, command);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Spawn(program, argv, dump, output);
}

com::HRESULT BatchDebugger::Spawn(const std::string& program, const std::vector<char*>& argv,
                                  const std::string& dump, std::string* output) const {
  const Confinement confinement = ConfinementHere(program);
  if (!confinement.dropRoot && confinement.readable.empty()) return com::E_ACCESSDENIED;
  std::vector<const char*> readable;
  for (const std::string& folder : confinement.readable) readable.push_back(folder.c_str());
  std::vector<const char*> hidden;
  for (const std::string& folder : confinement.hidden) hidden.push_back(folder.c_str());
  const platform::UniqueFd dumpFd = DumpForChild(dump);
  if (!dumpFd) return com::HresultFromWin32(platform::LastWin32Error());
  const platform::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int ends[2];
  if (platform::NoteSysFailure(!input || ::pipe2(ends, O_CLOEXEC) != 0, "pipe2")) {
    return com::HresultFromWin32(platform::LastWin32Error());
  }
  const platform::UniqueFd readEnd(ends[0]);
  platform::UniqueFd writeEnd(ends[1]);
  const pid_t pid = NewChild(confinement);
  if (pid < 0 && !confinement.dropRoot) return com::E_ACCESSDENIED;
  if (platform::NoteSysFailure(pid < 0, "fork")) {
    return com::HresultFromWin32(platform::LastWin32Error());
  }
  if (pid == 0) {
    ExecChild(program.c_str(), argv.data(), writeEnd.Get(), input.Get(), dumpFd.Get(), confinement, readable, hidden);
  }
  Child child(pid);
  writeEnd = platform::UniqueFd();
  if (!ReadUntilEnd(readEnd.Get(), Clock::now() + m_deadline, output)) {
    return com::HresultFromWin32(platform::kErrorWaitTimeout);
  }
  return ResultOf(child.Wait());
}

}  // namespace trevelapi
