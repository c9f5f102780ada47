#include "tools/setup_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/regkey.h"
#include "node/ids.h"
#include "node/startup_mode.h"
#include "platform/com/cloud_key.h"
#include "tools/key_command.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr char kSetupSignal[] = "SetupSignal";  // the key and its value have the same name

struct Request {
  std::string cloudName;
  uint32_t startupMode;
  std::string keyFile;  // join only; empty: the keys held stay
};

int Usage(std::string_view message) { return UsageError("setup", message); }

// For create the anchor flag is ignored; for join it is added as a bit to the mode.
std::optional<uint32_t> ModeOf(const std::string& verb, bool anchor) {
  if (verb == "create") return kStartupCreate;
  if (verb == "join") return kStartupJoin | (anchor ? kStartupAnchor : 0u);
  return std::nullopt;
}

// The request the words give, or the reason they are not one.
std::optional<Request> Parse(int argc, char** argv, std::string* why) {
  if (argc < 1) {
    *why = "missing create or join";
    return std::nullopt;
  }
  bool anchor = false;
  std::optional<std::string> name;
  std::string keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--anchor") {
      anchor = true;
    } else if (word == "--key" && i + 1 < argc && std::strcmp(argv[0], "join") == 0) {
      keyFile = argv[++i];
    } else if (word.starts_with("-")) {
      *why = "unknown option " + word;
      return std::nullopt;
    } else if (name) {
      *why = "one cloud name only";
      return std::nullopt;
    } else {
      name = word;
    }
  }
  const std::optional<uint32_t> mode = ModeOf(argv[0], anchor);
  if (!mode) *why = std::string("unknown command ") + argv[0];
  if (mode && !name) *why = "missing cloud name";
  if (mode && name && !DCloudName::IsValid(*name)) {
    *why = "the cloud name must be 1 to " + std::to_string(MAX_CLOUDNAME_LENGTH) + " characters: \"" + *name + "\"";
  }
  if (!why->empty()) return std::nullopt;
  return Request{*name, *mode, keyFile};
}

// The chain stops at the first failure, so the cloud name may already be written when the startup
// mode is not.
bool WriteParameters(const Request& request) {
  CLRegKey key("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return key.Ok() && key.WriteString(kCloudNameValue, request.cloudName.c_str()) &&
         key.WriteDword(kStartupModeValue, request.startupMode) && key.Flush();
}

bool ResetSetupSignal() {
  CLRegKey key(kSetupSignal, RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return key.Ok() && key.WriteDword(kSetupSignal, 0) && key.Flush();
}

const char* Describe(uint32_t mode) {
  // Create is tested first, as the anchor test alone would describe it as a join.
  if ((mode & kStartupModeMask) == kStartupCreate) return "create the cloud";
  return (mode & kStartupAnchor) ? "join as an anchor" : "join as a non-anchor";
}

}  // namespace

int SetupCommand(int argc, char** argv) {
  std::string why;
  const std::optional<Request> request = Parse(argc, argv, &why);
  if (!request) return Usage(why);
  if (!request->keyFile.empty() && !InstallJoiningKey(request->keyFile, &why)) return Usage(why);
  std::string fingerprint;
  if ((request->startupMode & kStartupModeMask) == kStartupCreate && !InstallNewCloudKey(&fingerprint, &why)) {
    std::fprintf(stderr, "trevel setup: %s\n", why.c_str());
    return 1;
  }
  if (!WriteParameters(*request) || !ResetSetupSignal()) {
    std::fprintf(stderr, "trevel setup: cannot write the registry of this machine root\n");
    return 1;
  }
  std::printf("CloudName = %s, StartupMode = 0x%03x (%s); SetupSignal = 0; cairnd takes it at its next start\n",
              request->cloudName.c_str(), request->startupMode, Describe(request->startupMode));
  if (!fingerprint.empty()) {
    std::printf("new cloud key %s: give %s to each joining node (trevel setup join NAME --key FILE)\n",
                fingerprint.c_str(), com::CurrentKeyFile(com::KeyFolder()).c_str());
  }
  return 0;
}

}  // namespace tools
