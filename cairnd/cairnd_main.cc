// cairnd: the configuration manager of one node, a background process with a control endpoint.
// Exit status 0 after an orderly stop, 1 when the service could not be hosted, 2 when the service
// ended on a failure of its own (which the event log tells).
#include <clocale>
#include <cstdio>

#include "cairnd/conman.h"
#include "platform/syscall.h"
#include "service/statustext.h"

namespace {

constexpr int kExitHostFailed = 1;
constexpr int kExitServiceFailed = 2;

const char* ServiceFailureText(uint32_t serviceExitCode) {
  return serviceExitCode == DConmanSvc::kExitStartFailed ? "start-up failed"
                                                         : "the service failed while it ran";
}

}  // namespace

int main() {
  std::setlocale(LC_CTYPE, "");
  DConmanSvc service;
  const uint32_t error = service.RunService();
  if (error == platform::kErrorSuccess) return 0;
  if (error == platform::kErrorServiceSpecificError) {
    std::fprintf(stderr, "cairnd: %s; the event log says why (trevel events)\n",
                 ServiceFailureText(service.ServiceExitCode()));
    return kExitServiceFailed;
  }
  StatusText text(ClStatus::Win32(error));
  std::fprintf(stderr, "%s\n", text.Text());
  return kExitHostFailed;
}
