/*
 * Turns the command's words into one binary event record and appends it to the machine's event
 * store. The words are parsed into an Options value first, the record is then built in memory, and
 * only after that is the store opened, so bad arguments leave it untouched. Diagnostics go to
 * stderr; stdout gets nothing but the new record's number.
 */
#include "tools/event_write_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/event_source.h"
#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "service/event_record.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr char kSystemSource[] = "Vortan";

struct Options {
  uint16_t type = 0;  // 0: the identifier's own
  std::string source = kSystemSource;
  uint32_t eventId = 0;
  // Borrowed pointers into argv, which stays valid for the whole command.
  std::vector<const char*> inserts;
};

bool ParseType(const char* text, uint16_t* type) {
  struct Named {
    const char* name;
    uint16_t type;
  };
  constexpr Named kTypes[] = {{"error", platform::kEventTypeError},
                              {"warning", platform::kEventTypeWarning},
                              {"information", platform::kEventTypeInformation}};
  for (const Named& named : kTypes) {
    if (std::strcmp(text, named.name) == 0) {
      *type = named.type;
      return true;
    }
  }
  return false;
}

// A name of the event table, or a number that fits 32 bits.
bool ParseEventId(const char* text, uint32_t* id) {
  // Names are tried before numbers, so the text is read as a number only when no row matches.
  for (const EventNameRow& row : g_eventNameTable) {
    if (std::strcmp(row.name, text) == 0) {
      *id = row.id;
      return true;
    }
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 0);
  // strtoull accepts a minus sign and wraps, so -18446744073709551615 would come out as 1; hence
  // the separate test for it. Empty text is caught by end == text.
  if (end == text || *end != '\0' || errno != 0 || value > UINT32_MAX || text[0] == '-') return false;
  *id = static_cast<uint32_t>(value);
  return true;
}

int ParseOptions(int argc, char** argv, Options* options) {
  int i = 0;
  // Options stop at the first word without a dash. An option that lacks its value, or an empty
  // source name, ends in the unknown option branch.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
      if (!ParseType(argv[++i], &options->type)) return UsageError("events write", "unknown type");
    } else if (std::strcmp(argv[i], "--source") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      options->source = argv[++i];
    } else {
      return UsageError("events write", std::string("unknown option ").append(argv[i]));
    }
  }
  if (i == argc) return UsageError("events write", "no event given");
  if (!ParseEventId(argv[i], &options->eventId)) {
    return UsageError("events write", std::string("unknown event ").append(argv[i]));
  }
  // Whatever follows the event is an insert, even with a dash: 0x10 --type error yields the
  // inserts --type and error.
  options->inserts.assign(argv + i + 1, argv + argc);
  return kExitOk;
}

}  // namespace

int EventsWriteCommand(int argc, char** argv) {
  Options options;
  if (const int bad = ParseOptions(argc, argv, &options); bad != kExitOk) return bad;
  if (options.source == kSystemSource && ReadEventMessageFile(kSystemSource).empty()) {
    // The result is dropped on purpose: the record can be appended without a catalogue, and only
    // its message text depends on one.
    static_cast<void>(RegisterEventMessageFile());
  }
  const std::string computer = platform::ComputerName();
  EventRecordInput input;
  input.source = options.source;
  input.computer = computer;
  input.category = 1;
  input.eventId = options.eventId;
  input.eventType = options.type;
  input.timeGenerated = static_cast<uint32_t>(std::time(nullptr));
  input.strings = options.inserts;
  const std::vector<std::byte> record = BuildEventRecord(input);
  std::unique_ptr<platform::EventStoreWriter> store;
  uint32_t error = platform::EventStoreWriter::Open(platform::LocalEventStore(),
                                                    ReadConmanDword(kParamMaxLogSize), &store);
  uint32_t number = 0;
  // Append runs only after a successful open, as store is not usable before; either error reaches
  // the same message below.
  if (error == platform::kErrorSuccess) error = store->Append(record, &number);
  if (error != platform::kErrorSuccess) {
    std::fprintf(stderr, "trevel events write: cannot append to %s: error %u\n", platform::EventStorePath().c_str(),
                 error);
    return kExitFailed;
  }
  std::printf("%u\n", number);
  return kExitOk;
}

}  // namespace tools
