// harrowd: the diagnostics server. "-RegServer" registers it as a local server, "-Service" as a
// service, "-UnregServer" removes its registration (tokens after "-" or "/", in any case); with
// none it runs. -h, --help and --version answer; any other argument is a usage error.
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <optional>
#include <string>

#include "diagserver/host/harrowd_usage.h"
#include "diagserver/host/module.h"
#include "diagserver/registry/remote_registry_client.h"
#include "platform/host.h"

namespace {

// The full path of this program, which its classes name as their local server.
std::string ModulePath() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The registration token of one argument, or none.
const char* TokenOf(const char* arg) {
  if (arg[0] != '-' && arg[0] != '/') return nullptr;
  for (const char* word : {"UnregServer", "RegServer", "Service"}) {
    if (strcasecmp(arg + 1, word) == 0) return word;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> answered = cmdline::AnswerHelpOrVersion(harrowd::HarrowdDoc(), argc, argv)) {
    return *answered;
  }
  // The first token decides, as it always has; a word that is none is refused.
  std::string token;
  for (int i = 1; i < argc; ++i) {
    const char* known = TokenOf(argv[i]);
    if (known == nullptr) return cmdline::UsageError(harrowd::HarrowdDoc(), std::string("unknown argument ") + argv[i]);
    if (token.empty()) token = known;
  }
  // Dates in reports are shown in the system's own format.
  std::setlocale(LC_TIME, "");
  static_cast<void>(platform::CreateMachineRoot());
  harrowd::InstallRemoteRegistry();
  harrowd::HarrowdModule module(ModulePath());
  if (token == "UnregServer") return module.Unregister();
  if (token == "RegServer") return module.Register(false);
  if (token == "Service") return module.Register(true);
  return module.Start();
}
