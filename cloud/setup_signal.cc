#include "cloud/setup_signal.h"

#include "common/regkey.h"
#include "platform/registry.h"
#include "service/eventlog.h"
#include "service/events.h"

void IncrementSetupSignal() {
  CLRegKey key("SetupSignal", RK_ROOT_ENGINE, RK_READ | RK_WRITE);
  const CLRegValue value = key.ReadValue("SetupSignal");
  if (value.type != platform::kRegDword || value.size != sizeof(uint32_t)) return;
  // A setup tool waits for this change and has no other word of the outcome.
  if (!key.WriteDword("SetupSignal", key.ReadDword("SetupSignal", 0) + 1)) {
    g_eventLog.Report(CMEV_REGUPD);
  }
}
