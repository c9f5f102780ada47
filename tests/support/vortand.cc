/*
 * Drives a vortand child process through two channels: `trevel reg` commands, which store its
 * settings in the machine root, and a local stream socket, which carries its administration
 * commands. The constructor settles the heartbeat interface first, then starts the process, then
 * polls until it answers or dies. Each administration command opens its own connection, so no
 * state is kept between commands, and a status value is cut out of a fresh answer each time.
 */
#include "tests/support/vortand.h"

#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "tests/support/run_trevel.h"

namespace testsupport {
namespace {

constexpr char kEngineKey[] = "HKLM\\Software\\Tarvo\\Trevel\\Components\\Engine";

}  // namespace

// An interface that is already stored is left alone; only a query that fails leads to the write.
void KeepHeartbeatOnLoopback(const std::string& root) {
  const std::string params = std::string(kEngineKey) + "\\VortanParams";
  if (RunTrevelIn(root, {"reg", "query", params, "HeartbeatInterface"}).status == 0) return;
  RunTrevelIn(root, {"reg", "set", params, "HeartbeatInterface", "REG_SZ", "127.0.0.1"});
}

Vortand::Vortand(const std::string& root, const std::vector<std::string>& wrapper) : m_root(root) {
  // Must come before the process starts, so that the engine cannot come up without an interface
  // setting.
  KeepHeartbeatOnLoopback(root);
  if (wrapper.empty()) {
    m_process = std::make_unique<Program>(VORTAND_BIN, root);
  } else {
    // The wrapper's first word is the program and the rest are its arguments, with the engine's
    // path last: {"a", "b"} runs `a b <VORTAND_BIN>`.
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(VORTAND_BIN);
    m_process = std::make_unique<Program>(wrapper.front(), root, args);
  }
  // The wait also ends when the process dies, so a failed start is not waited out; the second
  // Running() tells that end from success.
  m_serving = WaitFor([&] {
    return !m_process->Running() ||
           (std::filesystem::exists(root + "/run/Vortan.VXD") && !Admin("status").empty());
  }) && m_process->Running();
}

int Vortand::Stop() {
  m_process->Signal(SIGTERM);
  return m_process->WaitExit();
}

std::string Vortand::Admin(const std::string& line) const {
  const platform::UnixAddress addr(m_root + "/run", "vortand.admin");
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!addr.Ok() || connect(fd.Get(), addr.Get(), addr.Size()) != 0) return "";
  const std::string request = line + "\n";
  // MSG_NOSIGNAL turns a peer that has already closed into an error here, instead of a SIGPIPE
  // that would end the test program.
  if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return "";
  std::string answer;
  char buffer[4096];
  ssize_t n;
  // The answer ends when the peer closes the connection; an interrupted read is tried again.
  while ((n = recv(fd.Get(), buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

std::string Vortand::StatusValue(const std::string& key) const {
  const std::string status = Admin("status");
  // The leading newline ties the key to the start of a line, so a key inside another word does not
  // match; the answer's first line is never matched either.
  const std::string prefix = "\n" + key + ": ";
  const size_t at = status.find(prefix);
  if (at == std::string::npos) return "";
  const size_t start = at + prefix.size();
  return status.substr(start, status.find('\n', start) - start);
}

bool ConfigureHeartbeat(const std::string& root, const std::string& interface, const std::string& group,
                        uint32_t port, uint64_t cloudId) {
  const std::string params = std::string(kEngineKey) + "\\VortanParams";
  char cloud[17];
  std::snprintf(cloud, sizeof cloud, "%016llx", static_cast<unsigned long long>(cloudId));
  // The cloud identifier is stored low byte first.
  std::string cloudBytes;
  // Takes the hex digits in pairs from the end: 0x0102030405060708 becomes "0807060504030201".
  for (int i = 7; i >= 0; --i) cloudBytes += std::string(cloud + 2 * i, 2);
  // The chain stops at the first write that fails, leaving the earlier values stored.
  return RunTrevelIn(root, {"reg", "set", params, "HeartbeatInterface", "REG_SZ", interface}).status == 0 &&
         RunTrevelIn(root, {"reg", "set", params, "HeartbeatGroup", "REG_SZ", group}).status == 0 &&
         RunTrevelIn(root, {"reg", "set", params, "HeartbeatPort", "REG_DWORD", std::to_string(port)}).status == 0 &&
         RunTrevelIn(root, {"reg", "set", std::string(kEngineKey) + "\\Parameters", "CloudId", "REG_BINARY", cloudBytes})
                 .status == 0;
}

}  // namespace testsupport
