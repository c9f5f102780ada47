#include "tools/ctl_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/control.h"
#include "platform/number_text.h"
#include "platform/syscall.h"
#include "service/control_codes.h"
#include "tools/usage.h"

namespace tools {
namespace {

int Usage(std::string_view message) { return UsageError("ctl", message); }

// The code for the words given, or nothing when they are not a command.
std::optional<uint32_t> CodeFor(int argc, char** argv) {
  // The caller has made sure that there is a first word. Each line below also checks the count, so
  // "leave now" is no command.
  const std::string verb = argv[0];
  if (verb == "stop" && argc == 1) return CMCTRL_STOP;
  // The anchor option travels as a flag in the same number as the stop code, since a post carries
  // only one value.
  if (verb == "stop" && argc == 2 && std::strcmp(argv[1], "--anchor") == 0) return CMCTRL_STOP | kCtrlAnchorUp;
  if (verb == "stop" && argc == 2 && std::strcmp(argv[1], "--no-anchor") == 0) return CMCTRL_STOP | kCtrlAnchorDown;
  if (verb == "leave" && argc == 1) return CMCTRL_LEAVE;
  if (verb == "dir-instance" && argc == 1) return CMCTRL_DIRINSTANCE;
  if (verb == "shutdown" && argc == 1) return 5;
  // A number that cannot be parsed gives an empty result, which the caller reports like an unknown
  // verb.
  if (verb == "code" && argc == 2) return platform::ParseU32(argv[1]);
  return std::nullopt;
}

}  // namespace

int CtlCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing command");
  const std::optional<uint32_t> code = CodeFor(argc, argv);
  if (!code) return Usage("unknown command or argument");
  const uint32_t error = platform::PostControlCode(kConmanWindowClass, *code);
  if (error == platform::kErrorFileNotFound) {
    std::fprintf(stderr, "trevel ctl: cairnd is not running in this machine root\n");
    return 1;
  }
  if (error != platform::kErrorSuccess) {
    std::fprintf(stderr, "trevel ctl: cannot send the control code (error %u)\n", error);
    return 1;
  }
  // This confirms the sending only; nothing here asks whether the manager has acted on the code.
  std::printf("sent control code 0x%x to cairnd\n", *code);
  return 0;
}

}  // namespace tools
