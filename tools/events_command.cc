/*
 * Reads the event store in batches and hands each record to one sink, which is chosen once from
 * the options: text, a JSON line, or an element of a gathered JSON array. The first listing and
 * the follow loop share the same reading function, and a next record number carries the position
 * from one to the other. Message catalogues are cached by source for the whole run. A first word
 * of write goes to the write command before any option is parsed.
 */
#include "tools/events_command.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/event_source.h"
#include "platform/eventlog.h"
#include "platform/eventlog_record.h"
#include "platform/eventlog_watch.h"
#include "platform/messages.h"
#include "platform/syscall.h"
#include "platform/terminal_text.h"
#include "platform/unique_fd.h"
#include "service/events.h"
#include "tools/event_write_command.h"
#include "tools/json_output.h"
#include "tools/usage.h"

namespace tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
// Also the end test in PrintNew: a read that returns fewer records than this has reached the end.
constexpr size_t kBatch = 256;

struct Options {
  bool follow = false;
  bool json = false;
  uint32_t since = 1;
};

bool ParseNumber(const char* text, uint32_t* out) {
  // strtoul would skip blanks and accept a sign, so the first character must be a digit. This
  // refuses empty text as well.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Each test stops a different input: 12a leaves a rest at end, 0 is no record number, and
  // 4294967296 does not fit 32 bits.
  if (errno != 0 || *end != '\0' || value == 0 || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// Why the words are not options of the command, or nothing when they are.
std::optional<std::string> ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) {
      options->follow = true;
    } else if (std::strcmp(argv[i], "--json") == 0) {
      options->json = true;
    } else if (std::strcmp(argv[i], "--since") == 0 && i + 1 < argc) {
      // The index moves on to the value first, so the message names the value and not the option.
      // A --since without a value falls through to the unknown option message.
      if (!ParseNumber(argv[++i], &options->since)) return std::string("not a record number: ") + argv[i];
    } else {
      return std::string("unknown option or command ") + argv[i];
    }
  }
  return std::nullopt;
}

// The catalogue of each source, loaded on first use: the registered "EventMessageFile", else
// "<source in lower case>_events.mc" by the standard search. A source without one maps to null.
class SourceCatalogs {
 public:
  // The map keeps ownership; the pointer stays valid as long as this object, since later
  // insertions do not move the catalogues. A failed load is stored as null too, so each source is
  // tried once per run and not again for every record.
  const platform::MessageCatalog* For(const std::string& source) {
    auto it = m_catalogs.find(source);
    if (it == m_catalogs.end()) it = m_catalogs.emplace(source, Load(source)).first;
    return it->second.get();
  }

 private:
  static std::unique_ptr<platform::MessageCatalog> Load(const std::string& source) {
    std::string path = ReadEventMessageFile(source.c_str());
    if (path.empty()) {
      std::string lower = source;
      // tolower is undefined for negative values, which a plain char can hold, hence the cast.
      // Vortan gives vortan_events.mc.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      path = platform::FindCatalogFile(lower + "_events.mc");
    }
    auto catalog = std::make_unique<platform::MessageCatalog>();
    if (path.empty() || catalog->Load(path) != platform::kErrorSuccess) return nullptr;
    return catalog;
  }

  std::map<std::string, std::unique_ptr<platform::MessageCatalog>> m_catalogs;
};

const char* TypeName(uint16_t type) {
  switch (type) {
    case platform::kEventTypeError: return "Error";
    case platform::kEventTypeWarning: return "Warning";
    case platform::kEventTypeInformation: return "Information";
    default: return "Other";
  }
}

std::string LocalTime(uint32_t seconds) {
  const time_t when = seconds;
  tm local{};
  // The question mark stays when the time cannot be converted, so a listing line still has its
  // time column.
  char text[32] = "?";
  if (localtime_r(&when, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  }
  return text;
}

// An identifier without a name is shown as eight hexadecimal digits: 0x1F becomes 0x0000001F. That
// is ten characters, which fit the buffer with their terminator.
std::string EventLabel(uint32_t id) {
  if (const char* name = EventName(id)) return name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", id);
  return hex;
}

// The message with the record's strings as inserts; without a text, the strings themselves. Any
// process may write the store, so for the terminal the strings are made safe first; JSON takes
// them as they are.
std::string MessageText(const platform::EventRecordView& view, SourceCatalogs* catalogs, bool forTerminal) {
  std::vector<std::string> safe;
  for (std::string_view s : view.strings) safe.push_back(forTerminal ? platform::TerminalSafe(s) : std::string(s));
  // These are views into safe, so they are made only once it is complete: a later push_back could
  // move the strings and leave the views dangling.
  const std::vector<std::string_view> inserts(safe.begin(), safe.end());
  // The single entry is null for a source without a catalogue. Whenever formatting fails, the code
  // below lists the inserts instead: a and b give (no message text) "a" "b".
  const platform::MessageCatalog* const order[] = {catalogs->For(std::string(view.source))};
  std::string text;
  if (platform::FormatCatalogMessage(order, view.header.eventId, inserts, {}, &text) ==
      platform::kErrorSuccess) {
    return text;
  }
  text = "(no message text)";
  for (std::string_view s : inserts) text += " \"" + std::string(s) + "\"";
  return text;
}

void PrintIndented(const std::string& text) {
  size_t start = 0;
  // The comparison includes the size so that empty text still prints one line. For a, line feed, b
  // the size is 3: the first pass prints a and sets start to 2, the second prints b and sets start
  // to 4, which ends the loop.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::printf("    %.*s\n", static_cast<int>(end - start), text.data() + start);
    start = end + 1;
  }
}

// Short data (an attempt count, a status) is shown byte by byte; longer data (an exception
// record) only by its size.
void PrintData(std::span<const std::byte> data) {
  // Up to this size the bytes follow the count, as in [data: 4 bytes: 05 00 00 00]; from 17 bytes
  // on only the count is printed.
  constexpr size_t kShownBytes = 16;
  if (data.empty()) return;
  std::printf("    [data: %zu bytes", data.size());
  if (data.size() <= kShownBytes) {
    std::printf(":");
    for (std::byte b : data) std::printf(" %02x", static_cast<unsigned>(b));
  }
  std::printf("]\n");
}

void PrintRecord(const platform::EventStoreRecord& record, SourceCatalogs* catalogs) {
  platform::EventRecordView view;
  // A record that was read but cannot be parsed takes one line and the listing goes on, unlike
  // damage reported by the reader, which ends the reading.
  if (platform::ParseEventRecord(record.bytes, &view) != platform::kErrorSuccess) {
    std::printf("%u  (a record whose parts do not hold together)\n", record.number);
    return;
  }
  const platform::EventRecordHeader& h = view.header;
  // The type column is 11 wide, the length of Information. The source is made terminal safe here
  // because it comes from the record, like the strings.
  std::printf("%u  %s  %-11s  %s  %s\n", record.number, LocalTime(h.timeGenerated).c_str(),
              TypeName(h.eventType), platform::TerminalSafe(view.source).c_str(),
              EventLabel(h.eventId).c_str());
  PrintIndented(MessageText(view, catalogs, true));
  PrintData(view.data);
}

std::string DataHex(std::span<const std::byte> data) {
  std::string hex;
  for (std::byte b : data) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(b));
    hex += pair;
  }
  return hex;
}

// The JSON library turns a brace list of pairs that each begin with a string into an object. Both
// results carry number and damaged, so a consumer can test damaged before it looks for the other
// keys.
nlohmann::ordered_json RecordJson(const platform::EventStoreRecord& record, SourceCatalogs* catalogs) {
  platform::EventRecordView view;
  if (platform::ParseEventRecord(record.bytes, &view) != platform::kErrorSuccess) {
    return {{"number", record.number}, {"damaged", true}};
  }
  const platform::EventRecordHeader& h = view.header;
  // Made an array explicitly, so that a record without strings gives [] and not null.
  nlohmann::ordered_json strings = nlohmann::ordered_json::array();
  for (std::string_view text : view.strings) strings.push_back(text);
  return {{"number", record.number},
          {"damaged", false},
          {"time", h.timeGenerated},
          {"type", TypeName(h.eventType)},
          {"source", view.source},
          {"event", EventLabel(h.eventId)},
          {"event_id", h.eventId},
          {"message", MessageText(view, catalogs, false)},
          {"strings", strings},
          {"data", DataHex(view.data)}};
}

using RecordSink = std::function<void(const platform::EventStoreRecord&)>;

// Hands every record from *next on to `sink`; *next moves past the last one handed.
uint32_t PrintNew(platform::EventStoreReader* reader, uint32_t* next, const RecordSink& sink) {
  // With 300 records numbered from 1, the first read returns 256 and moves *next to 257; the
  // second returns 44, fewer than a batch, and leaves it at 301. Exactly 256 records cost one
  // more, empty read.
  while (true) {
    std::vector<platform::EventStoreRecord> records;
    const uint32_t status = reader->Read(*next, kBatch, &records);
    for (const platform::EventStoreRecord& r : records) sink(r);
    // Done before the status is examined, so records read ahead of damage count as handed on and
    // *next names the place where reading stopped. An empty read leaves it alone.
    if (!records.empty()) *next = records.back().number + 1;
    // Without this, output to a pipe would sit in the buffer while Follow waits.
    std::fflush(stdout);
    if (status != platform::kErrorSuccess || records.size() < kBatch) return status;
  }
}

void ReportDamage(uint32_t number, const std::string& path) {
  std::fprintf(stderr, "trevel events: record %u of %s is damaged; reading stops there\n", number,
               path.c_str());
}

// SIGINT and SIGTERM as a descriptor that ends the wait for new records.
platform::UniqueFd InterruptFd() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking is what lets the descriptor receive the signals; unblocked, they would take their
  // default action and end the process. Only Follow calls this, so the first listing can still be
  // interrupted in the usual way.
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return platform::UniqueFd();
  return platform::UniqueFd(signalfd(-1, &signals, SFD_CLOEXEC));
}

int Follow(platform::EventStoreWatcher* watcher, platform::EventStoreReader* reader,
           uint32_t next, const RecordSink& sink, const std::string& path) {
  const platform::UniqueFd interrupt = InterruptFd();
  if (!interrupt) {
    std::fprintf(stderr, "trevel events: cannot catch interrupts: %s\n", std::strerror(errno));
    return kExitDamaged;
  }
  uint32_t reportedDamage = 0;
  while (true) {
    const uint32_t waited = watcher->Wait(platform::kEventWatchForever, interrupt.Get());
    // An interrupt is the normal end of following and the one way to exit status 0 here.
    if (waited == platform::kErrorCancelled) return kExitOk;
    if (waited != platform::kErrorSuccess) return kExitDamaged;
    const uint32_t status = PrintNew(reader, &next, sink);
    // A damaged tail is reported once; the next writer cuts it off and reading goes on.
    if (status == platform::kErrorInvalidData && reportedDamage != next) ReportDamage(next, path);
    // Zero means nothing reported, which cannot clash with a position because --since is at least
    // 1. Repeated wakes at damaged record 12 stay silent, while a good read in between resets this
    // and lets new damage be reported.
    reportedDamage = status == platform::kErrorInvalidData ? next : 0;
  }
}

}  // namespace

int EventsCommand(int argc, char** argv) {
  if (argc > 0 && std::strcmp(argv[0], "write") == 0) return EventsWriteCommand(argc - 1, argv + 1);
  Options options;
  if (const std::optional<std::string> error = ParseOptions(argc, argv, &options)) {
    return UsageError("events", *error);
  }
  const std::string path = platform::EventStorePath();
  // The watcher comes first, so that nothing written after the first read goes unnoticed.
  std::optional<platform::EventStoreWatcher> watcher;
  if (options.follow && platform::EventStoreWatcher::Open(path, &watcher) != 0) {
    std::fprintf(stderr, "trevel events: cannot watch %s\n", path.c_str());
    return kExitDamaged;
  }
  platform::EventStoreReader reader(path);
  SourceCatalogs catalogs;
  // Without -f, --json gathers the records into one array; with it, each is a line of its own.
  nlohmann::ordered_json gathered = nlohmann::ordered_json::array();
  RecordSink sink = [&](const platform::EventStoreRecord& r) { PrintRecord(r, &catalogs); };
  if (options.json && options.follow) {
    sink = [&](const platform::EventStoreRecord& r) { PrintJsonLine(RecordJson(r, &catalogs)); };
  } else if (options.json) {
    sink = [&](const platform::EventStoreRecord& r) { gathered.push_back(RecordJson(r, &catalogs)); };
  }
  uint32_t next = options.since;
  const uint32_t status = PrintNew(&reader, &next, sink);
  if (status == platform::kErrorInvalidData) ReportDamage(next, path);
  // A damaged tail found by the first read does not end the command with -f; its status is left
  // aside and waiting begins.
  if (options.follow) return Follow(&*watcher, &reader, next, sink, path);
  // Printed even after damage, so the records before it are not lost; an empty store gives [].
  if (options.json) PrintJson(gathered);
  return status == platform::kErrorSuccess ? kExitOk : kExitDamaged;
}

}  // namespace tools
