// trevel: the administration command line of a machine root.
#include <cstdio>
#include <cstring>

#include "diagserver/registry/remote_registry_client.h"
#include "tools/cab_command.h"
#include "tools/cloud_command.h"
#include "tools/ctl_command.h"
#include "tools/diag_command.h"
#include "tools/engine_command.h"
#include "tools/events_command.h"
#include "tools/faults_command.h"
#include "tools/key_command.h"
#include "tools/reg_command.h"
#include "tools/scan_command.h"
#include "tools/setup_command.h"
#include "tools/status_command.h"
#include "tools/trace_command.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

constexpr Command kCommands[] = {
    {"cab", tools::CabCommand, "pack files into cabinet files, list a set of cabinets"},
    {"cloud", tools::CloudCommand, "ask a cloud: find-anchor, list, facts"},
    {"ctl", tools::CtlCommand, "send a control code to cairnd (stop, leave, shutdown, ...)"},
    {"diag", tools::DiagCommand, "the diagnostics server: state, report, watch, classes"},
    {"engine", tools::EngineCommand, "the stand-in engine: status, pick, resync, event"},
    {"events", tools::EventsCommand, "list the event log, -f follows new events; write appends one"},
    {"faults", tools::FaultsCommand, "arm the fault-insertion library: show, set, clear, call"},
    {"key", tools::KeyCommand, "the cloud key: generate, show-fingerprint, import, rotate"},
    {"reg", tools::RegCommand, "query, set and delete registry keys and values"},
    {"scan", tools::ScanCommand, "announce a scan of the pooled drive, show the announcement"},
    {"setup", tools::SetupCommand, "prepare the next start: create or join a cloud"},
    {"status", tools::StatusCommand, "this node and its cloud at a glance; exit 1 without quorum"},
    {"trace", tools::TraceCommand, "print the records of a binary trace file"},
};

int Usage() {
  std::fprintf(stderr, "usage: trevel COMMAND ...\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-8s %s\n", c.name, c.summary);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  harrowd::InstallRemoteRegistry();
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "trevel: unknown command %s\n", argv[1]);
  return Usage();
}
