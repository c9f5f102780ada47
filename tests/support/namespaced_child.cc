/*
 * Forks a child that unshares, enters and checks, while the parent drains a pipe to its end and
 * then reaps the child. The exit status decides whether the text counts: 125 becomes no value,
 * another failure a description.
 */
#include "tests/support/namespaced_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace testsupport {
namespace {

// The child's exit code when the namespaces cannot be made.
constexpr int kNoNamespaces = 125;

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

[[noreturn]] void RunChild(int flags, const std::function<bool()>& enter,
                           const std::function<std::string()>& check, int out) {
  if (unshare(flags) != 0 || !enter()) _exit(kNoNamespaces);
  const std::string result = check();
  const ssize_t ignored = write(out, result.data(), result.size());
  static_cast<void>(ignored);
  // _exit skips the exit handlers and static destructors inherited from the test program.
  _exit(0);
}

}  // namespace

std::optional<std::string> RunInNewNamespaces(int flags, const std::function<bool()>& enter,
                                              const std::function<std::string()>& check) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  platform::UniqueFd readEnd(fds[0]);
  platform::UniqueFd writeEnd(fds[1]);
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) RunChild(flags, enter, check, writeEnd.Get());
  // The parent's copy of the write end must be closed first, or the read below would never see end
  // of file.
  writeEnd = platform::UniqueFd();
  // Read before waiting: a child whose text overfills the pipe would block in write and never
  // exit.
  const std::string text = ReadAll(readEnd.Get());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return "waitpid failed";
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaces) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the check's process died with status " + std::to_string(status);
  }
  return text;
}

}  // namespace testsupport
