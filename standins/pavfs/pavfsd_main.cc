// pavfsd: the stand-in pooled file system driver of one machine root ($TREVEL_ROOT). It serves
// the device "\\.\PavfsIFS" in run/ until SIGTERM or SIGINT, and writes its log lines (the
// security bypasses it is asked for) to stderr.
//
// It is a small daemon of its own, as vortand is, rather than code in each program: the driver
// belongs to the machine, not to a process, so harrowd, the command line and the tests all reach
// the one device, and a machine without it answers every request with the unreachable status, as
// a machine without the driver does.
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/named_mutex.h"
#include "platform/stop_signals.h"
#include "standins/pavfs/pavfs_endpoint.h"

namespace {

constexpr char kInstanceLock[] = "pavfsd";

int Fail(const std::string& why) {
  std::fprintf(stderr, "pavfsd: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: pavfsd\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const platform::UniqueFd stop = platform::OpenStopSignals();
  if (!stop) return Fail("cannot watch for stop signals");
  platform::NamedMutex instance;
  if (instance.TryAcquire(kInstanceLock) != 0) return Fail("another pavfsd serves this machine root");
  PavfsEndpoint endpoint([](const std::string& line) { std::fprintf(stderr, "pavfsd: %s\n", line.c_str()); });
  std::string error;
  if (!endpoint.Open(&error)) return Fail(error);
  endpoint.Serve(stop.Get());
  return 0;
}
