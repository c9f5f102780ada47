#include "cloud/setup_signal.h"

#include "common/regkey.h"
#include "platform/registry.h"

void IncrementSetupSignal() {
  CLRegKey key("SetupSignal", RK_ROOT_ENGINE, RK_READ | RK_WRITE);
  const CLRegValue value = key.ReadValue("SetupSignal");
  if (value.type != platform::kRegDword || value.size != sizeof(uint32_t)) return;
  key.WriteDword("SetupSignal", key.ReadDword("SetupSignal", 0) + 1);
}
