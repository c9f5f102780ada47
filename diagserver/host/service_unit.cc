#include "diagserver/host/service_unit.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "diagserver/host/unit_templates.h"
#include "platform/host.h"
#include "platform/named_mutex.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;

constexpr char kUnitName[] = "harrowd.service";
constexpr char kSocketName[] = "harrowd.socket";
// The first descriptor systemd hands over.
constexpr int kFirstHandedFd = 3;

fs::path UnitFolder() {
  const char* folder = std::getenv("TREVEL_SYSTEMD_DIR");
  return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/etc/systemd/system");
}

fs::path UnitPath() { return UnitFolder() / kUnitName; }
fs::path WantedLink() { return UnitFolder() / "multi-user.target.wants" / kUnitName; }
fs::path SocketPath() { return UnitFolder() / kSocketName; }
fs::path SocketLink() { return UnitFolder() / "sockets.target.wants" / kSocketName; }
fs::path ProcessNote() { return fs::path(platform::RunDir()) / "harrowd.service.pid"; }

// How long an uninstall waits for the stopped service to end; its stop is prompt.
constexpr auto kStopWait = std::chrono::seconds(30);
constexpr uint32_t kStopPollMs = 20;

// Whether a process of the machine root holds the process lock (taken and let go at once).
bool CopyRunning() {
  platform::NamedMutex probe;
  return probe.TryAcquire(kProcessLock) == platform::kErrorAlreadyExists;
}

// Whether `pid` runs this program: a note left by a service that died names no other process.
bool RunsThisProgram(pid_t pid) {
  std::error_code error;
  return fs::equivalent(fs::path("/proc") / std::to_string(pid) / "exe", "/proc/self/exe", error);
}

// The noted service process, while it still holds the lock; its stop, and the wait for its end.
void StopRunningService() {
  pid_t pid = 0;
  std::ifstream(ProcessNote()) >> pid;
  if (pid <= 0 || !CopyRunning() || !RunsThisProgram(pid)) return;
  if (kill(pid, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  while (CopyRunning() && std::chrono::steady_clock::now() < deadline) platform::SleepMs(kStopPollMs);
}

// The template with each of its marks replaced by its value.
std::string Filled(std::string text, std::initializer_list<std::pair<std::string_view, std::string_view>> marks) {
  for (const auto& [mark, value] : marks) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

std::string UnitText(const std::string& modulePath) {
  return Filled(kServiceTemplate, {{"@TREVEL_ROOT@", platform::MachineRoot()}, {"@HARROWD_PROGRAM@", modulePath}});
}

// The socket that other nodes reach; its connections go to harrowd.service, started when stopped.
std::string SocketText(const std::string& listen) { return Filled(kSocketTemplate, {{"@HARROWD_LISTEN@", listen}}); }

bool WriteUnit(const fs::path& path, const fs::path& link, const std::string& text) {
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  std::ofstream unit(path);
  unit << text;
  unit.close();
  return unit && !(fs::create_symlink(path, link, error), error);
}

}  // namespace

bool ServiceInstalled() {
  std::error_code error;
  return fs::exists(UnitPath(), error);
}

bool InstallService(const std::string& modulePath, const std::string& listen, std::string* why) {
  if (ServiceInstalled()) return true;
  if (!WriteUnit(UnitPath(), WantedLink(), UnitText(modulePath)) ||
      !WriteUnit(SocketPath(), SocketLink(), SocketText(listen))) {
    *why = "Couldn't create service";
    return false;
  }
  return true;
}

bool UninstallService(std::string* why) {
  if (!ServiceInstalled()) return true;
  StopRunningService();
  std::error_code error;
  fs::remove(SocketLink(), error);
  fs::remove(SocketPath(), error);
  fs::remove(WantedLink(), error);
  if (!fs::remove(UnitPath(), error) || error) {
    *why = "Service could not be deleted";
    return false;
  }
  return true;
}

void NoteServiceProcess() {
  std::ofstream(ProcessNote()) << getpid() << "\n";
}

void ForgetServiceProcess() {
  std::error_code error;
  fs::remove(ProcessNote(), error);
}

bool StartedBySystemd() {
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0';
}

int TakeHandedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* count = std::getenv("LISTEN_FDS");
  const bool handed = pid != nullptr && count != nullptr && std::atol(pid) == getpid() && std::atoi(count) >= 1;
  unsetenv("LISTEN_PID");
  unsetenv("LISTEN_FDS");
  unsetenv("LISTEN_FDNAMES");
  return handed ? kFirstHandedFd : -1;
}

}  // namespace harrowd
