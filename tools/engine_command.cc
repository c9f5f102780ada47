#include "tools/engine_command.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "platform/local_socket.h"
#include "platform/terminal_text.h"
#include "platform/unique_fd.h"
#include "standins/vortan/admin_protocol.h"
#include "tools/usage.h"

namespace tools {
namespace {

const char kUsage[] =
    "usage: trevel engine status | pick ID | resync INSTANCE | event SUBTYPE ARG [KIND]\n"
    "  status                    phase, quorum, directory copy, last picks and inclination\n"
    "  pick ID                   post a PickNode event for pick identifier ID\n"
    "  resync INSTANCE           post a ResyncNodeDir event for directory instance INSTANCE\n"
    "  event SUBTYPE ARG [KIND]  post any event record (for tests)\n";

int Usage(std::string_view message) { return UsageError("engine", message, kUsage); }

bool WellFormed(int argc, char** argv) {
  const std::string verb = argv[0];
  if (verb == "status") return argc == 1;
  if (verb == "pick" || verb == "resync") return argc == 2;
  if (verb == "event") return argc == 3 || argc == 4;
  return false;
}

std::string CommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += std::string(i ? " " : "") + argv[i];
  return line + "\n";
}

// The engine's whole answer; false when it cannot be reached.
bool Ask(const std::string& line, std::string* answer) {
  const platform::UnixAddress addr(platform::RunDir(), kVortanAdminSocket);
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!addr.Ok() || !fd || connect(fd.Get(), addr.Get(), addr.Size()) != 0) return false;
  if (send(fd.Get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd.Get(), buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) answer->append(buffer, static_cast<size_t>(n));
  }
  return n == 0;
}

}  // namespace

int EngineCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing command");
  if (!WellFormed(argc, argv)) return Usage("unknown command or argument count");
  std::string answer;
  if (!Ask(CommandLine(argc, argv), &answer)) {
    std::fprintf(stderr, "trevel engine: vortand is not running in this machine root\n");
    return 1;
  }
  const std::string ok = std::string(kVortanAdminOk) + "\n";
  // Node names in the engine's copy came from other nodes: the answer reaches the terminal escaped.
  if (answer.rfind(ok, 0) != 0) {
    std::fprintf(stderr, "trevel engine: %s", platform::TerminalSafeLines(answer).c_str());
    return 1;
  }
  std::fputs(platform::TerminalSafeLines(std::string_view(answer).substr(ok.size())).c_str(), stdout);
  return 0;
}

}  // namespace tools
