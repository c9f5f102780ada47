// cairnd: the configuration manager of one node, a background process with a control endpoint.
// Exit status 0 after an orderly stop, 1 when the service could not be hosted, 2 when the service
// ended on a failure of its own (which the event log tells); 2 too for a command line it cannot
// take: it takes only -h, --help and --version.
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

#include "cairnd/cairnd_usage.h"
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

int main(int argc, char** argv) {
  if (const std::optional<int> answered = cmdline::AnswerHelpOrVersion(CairndDoc(), argc, argv)) return *answered;
  if (argc > 1) return cmdline::UsageError(CairndDoc(), std::string("unknown argument ") + argv[1]);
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
