/*
 * Keeps one engine per machine root through a locked pid file, and lets a starter wait until the
 * detached engine serves. Detach forks with a pipe between the two processes: the parent reads
 * until end of file and turns what it read into its exit code, while the child later sends its
 * word through Ready or Fail. Take records the id of the process that calls it, so a detached
 * engine has to call it after Detach.
 */
#include "standins/vortan/daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host.h"

namespace {

constexpr char kReady[] = "ok";

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// An empty word means that the pipe closed with nothing written, as when the child dies early.
[[noreturn]] void RunParent(platform::UniqueFd fromChild) {
  const std::string word = ReadAll(fromChild.Get());
  if (word == kReady) _exit(0);
  std::fprintf(stderr, "vortand: %s\n", word.empty() ? "the engine ended before it served" : word.c_str());
  _exit(1);
}

}  // namespace

bool PidFile::Take(std::string* error) {
  m_path = platform::RunDir() + "/vortand.pid";
  // The owner's alone, as every lock in run/: a group member holding it would keep the engine
  // from starting.
  platform::UniqueFd fd(open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd || fchmod(fd.Get(), 0600) != 0) {
    *error = m_path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "an engine already runs for " + platform::MachineRoot()
                                  : m_path + ": " + std::strerror(errno);
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // Truncated only under the lock, so a refused second engine leaves the holder's id alone;
  // without it, 99 written over 12345 would leave stray digits.
  if (ftruncate(fd.Get(), 0) != 0) {
    *error = m_path + ": " + std::strerror(errno);
    return false;
  }
  WriteAll(fd.Get(), pid);
  m_fd = std::move(fd);
  return true;
}

PidFile::~PidFile() {
  // m_fd is set only by a successful Take.
  if (m_fd) unlink(m_path.c_str());
}

bool Detacher::Detach(std::string* error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  platform::UniqueFd readEnd(fds[0]);
  platform::UniqueFd writeEnd(fds[1]);
  const pid_t child = fork();
  if (child < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (child > 0) {
    // While the parent held its own write end, ReadAll would never see end of file.
    writeEnd = platform::UniqueFd();
    RunParent(std::move(readEnd));
  }
  setsid();
  m_toParent = std::move(writeEnd);
  return true;
}

void Detacher::Ready() {
  if (!m_toParent) return;
  WriteAll(m_toParent.Get(), kReady);
  m_toParent = platform::UniqueFd();
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  close(null);
}

bool Detacher::Fail(const std::string& why) {
  if (!m_toParent) return false;
  WriteAll(m_toParent.Get(), why);
  m_toParent = platform::UniqueFd();
  return true;
}
