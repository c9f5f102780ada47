// vortand: the stand-in engine driver of one machine root ($TREVEL_ROOT). It serves the engine
// device in run/ until SIGTERM; with --daemon it first detaches and returns once it serves.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "service/eventlog.h"
#include "standins/vortan/daemon.h"
#include "standins/vortan/vortand.h"
#include "standins/vortan/vortand_usage.h"

namespace {

// Stop signals arrive through the loop's signal descriptor; a logoff and a lost reader do not
// stop the engine.
void SetUpSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

int Fail(Detacher& detacher, const std::string& why) {
  if (!detacher.Fail(why)) std::fprintf(stderr, "vortand: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ReportAssertionsToEventLog("vortand");
  if (const std::optional<int> answered = cmdline::AnswerHelpOrVersion(VortandDoc(), argc, argv)) return *answered;
  const bool daemon = argc == 2 && std::strcmp(argv[1], "--daemon") == 0;
  if (argc > 2 || (argc == 2 && !daemon)) return cmdline::UsageError(VortandDoc(), "takes only --daemon");
  SetUpSignals();
  Detacher detacher;
  std::string error;
  if (daemon && !detacher.Detach(&error)) return Fail(detacher, error);
  PidFile pidFile;
  if (!pidFile.Take(&error)) return Fail(detacher, error);
  Vortand engine;
  if (!engine.Open(&error)) return Fail(detacher, error);
  detacher.Ready();
  return engine.Run();
}
