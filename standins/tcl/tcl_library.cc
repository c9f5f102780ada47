// The entry points of the fault-insertion test library, looked up by name by the service: the
// library is enabled with the service's interface object, answers the hooks from its armory,
// and is disabled before the service releases it. Only these names are exported.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "standins/tcl/armory.h"
#include "standins/tcl/watcher.h"
#include "wire/fault_abi.h"

#define TCL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorBusy = 170;

tcl::Armory s_armory;
std::mutex s_lock;
std::unique_ptr<tcl::Watcher> s_watcher;  // guarded by s_lock; set while enabled

// The machine root the service runs in, by the same rule as the service's own.
std::string MachineRoot() {
  const char* root = std::getenv("TREVEL_ROOT");
  return root != nullptr && *root != '\0' ? root : "/var/lib/trevel";
}

bool Acceptable(const TclInterface* service) {
  return service != nullptr && service->tclFail != nullptr && service->tclFail1 != nullptr &&
         service->loseAnchority != nullptr &&
         std::memcmp(service->marks, kTclMarks, sizeof kTclMarks) == 0 &&
         std::memcmp(service->signature, kTclSignature, sizeof kTclSignature) == 0;
}

}  // namespace

TCL_EXPORT int32_t EnableTcl(const TclInterface* service) {
  if (!Acceptable(service)) return kErrorInvalidParameter;
  const std::lock_guard<std::mutex> lock(s_lock);
  if (s_watcher) return kErrorBusy;
  s_watcher = std::make_unique<tcl::Watcher>(MachineRoot(), *service, &s_armory);
  return 0;
}

TCL_EXPORT int32_t DisableTcl() {
  const std::lock_guard<std::mutex> lock(s_lock);
  s_watcher.reset();
  s_armory.Arm(tcl::FaultFile{});
  return 0;
}

TCL_EXPORT int32_t InsertFault(uint32_t code) { return s_armory.Insert(code) ? 1 : 0; }

TCL_EXPORT int32_t GetFaultArg(uint32_t code, uint32_t index) { return s_armory.Arg(code, index); }

TCL_EXPORT void SetFaultArg(uint32_t code, uint32_t index, int32_t value) {
  s_armory.SetArg(code, index, value);
}

TCL_EXPORT int32_t FaultEnabled(uint32_t code) { return s_armory.Enabled(code) ? 1 : 0; }

TCL_EXPORT void FaultInserted(uint32_t code) { s_armory.NoteInserted(code); }
