#include "tools/scan_command.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/scanfs_state.h"
#include "diagserver/scan/scan_alert.h"
#include "platform/number_text.h"
#include "platform/terminal_text.h"
#include "tools/usage.h"

namespace tools {
namespace {

// The command asks the driver once: a drive that is not mounted is reported, not waited for.
constexpr CLMountWait kAskOnce{0, 0};

int Usage(std::string_view message) { return UsageError("scan", message); }

struct Announcement {
  int32_t delay = 0;
  int32_t kind = SCANFS_KIND_FULL;
  std::string message = kScanAnnouncementText;
};

// `limit` must itself fit in an int32_t, or the cast could change the value.
std::optional<int32_t> SmallNumber(const char* text, uint32_t limit) {
  const std::optional<uint32_t> value = platform::ParseU32(text);
  if (!value || *value > limit) return std::nullopt;
  return static_cast<int32_t>(*value);
}

// False for options it does not take.
bool ParseAnnouncement(int argc, char** argv, Announcement* out) {
  // Options come in pairs with their value, so a last word without one is refused. A repeated
  // option overrides the earlier one.
  for (int i = 0; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string_view option = argv[i];
    std::optional<int32_t> number;
    // The number is parsed inside the condition: a bad one makes the branch fail, no later branch
    // matches the option, and the final else returns false.
    if (option == "--delay" && (number = SmallNumber(argv[i + 1], INT32_MAX))) {
      out->delay = *number;
    } else if (option == "--kind" && (number = SmallNumber(argv[i + 1], SCANFS_KIND_PLAIN))) {
      out->kind = *number;
    } else if (option == "--message") {
      out->message = argv[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

int Failed(const char* what, const CLAdminDataException& e) {
  std::fprintf(stderr, "trevel scan: cannot %s %s (error %u = 0x%x)\n", what, kScanFsStateFile, e.Error(), e.Error());
  return 1;
}

int Announce(const Announcement& announcement) {
  try {
    CLScanFsState state;
    // The wait is set before Attach, so that attaching already runs under it.
    state.SetMountWait(kAskOnce);
    state.Attach(true);
    state.Announce(announcement.delay, announcement.kind, announcement.message);
    state.Detach();
    state.Close();
    return 0;
  } catch (const CLAdminDataException& e) {
    return Failed("write", e);
  }
}

int Show() {
  try {
    CLScanFsState state;
    state.SetMountWait(kAskOnce);
    state.Attach(false);
    state.Close();
    // The names and the text are whatever the announcing node wrote: they reach the terminal escaped.
    std::printf("computer: %s\nuser: %s\ndelay: %d\nkind: %d\nmessage: %s\n",
                platform::TerminalSafe(state.ComputerName()).c_str(), platform::TerminalSafe(state.UserName()).c_str(),
                state.Delay(), state.Kind(), platform::TerminalSafe(state.Message()).c_str());
    return 0;
  } catch (const CLAdminDataException& e) {
    return Failed("read", e);
  }
}

}  // namespace

int ScanCommand(int argc, char** argv) {
  if (argc < 1) return Usage("missing command");
  const std::string_view verb = argv[0];
  if (verb == "show") return argc == 1 ? Show() : Usage("show takes no arguments");
  if (verb != "announce") return Usage("unknown command");
  Announcement announcement;
  // The verb is skipped, so the parser sees only option pairs; with none, the defaults are
  // announced.
  if (!ParseAnnouncement(argc - 1, argv + 1, &announcement)) return Usage("bad option");
  return Announce(announcement);
}

}  // namespace tools
