/*
 * Blocks SIGTERM and SIGINT before making a descriptor for them, since an unblocked signal would
 * still take its default action instead of waiting there.
 */
#include "platform/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

#include "platform/syscall.h"

namespace platform {

UniqueFd OpenStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGHUP, SIG_IGN);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  NoteSysFailure(fd < 0, "signalfd");
  return UniqueFd(fd);
}

}  // namespace platform
