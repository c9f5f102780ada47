#include "service/eventlog.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

#include "common/event_source.h"
#include "platform/assert.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/syscall.h"
#include "service/conman_metrics.h"
#include "service/event_record.h"
#include "service/events.h"
#include "service/params.h"
#include "service/statustext.h"

namespace {

constexpr size_t kMaxSource = 31;
constexpr char kVortanSource[] = "Vortan";
constexpr char kVortanCatalog[] = "vortan_events.mc";

static_assert(kParamMaxLogSize.floor == platform::kEventStoreMinSize);

// True on a thread while it holds an event log's lock, and perhaps the store's mutex and flock
// below it. A report that this thread starts meanwhile (a failed assertion or a fatal signal in
// that code) could only wait on itself, the flock of another open of the same store included.
thread_local bool t_insideLog = false;

class InsideLog {
 public:
  InsideLog() { t_insideLog = true; }
  ~InsideLog() { t_insideLog = false; }
  InsideLog(const InsideLog&) = delete;
  InsideLog& operator=(const InsideLog&) = delete;
};

std::atomic<const char*> g_assertingProgram{""};
std::atomic<bool> g_assertReported{false};

// Runs on the failing thread just before abort, perhaps with locks held. Only the first failure
// of the process is written: a second one, in this report or on another thread, must neither
// recurse nor wait.
void ReportAssertion(const char* expr, const char* file, int line, const char* detail) {
  if (g_assertReported.exchange(true)) return;
  char lineText[16];
  std::snprintf(lineText, sizeof lineText, "%d", line);
  g_eventLog.Report(CMEV_ASSERT, g_assertingProgram.load(), expr, file, lineText, detail);
}

}  // namespace

EventLog g_eventLog(kVortanSource, 1, EventLog::kOutputNone);

EventLog::EventLog(const char* source, uint16_t category, uint32_t output)
    : m_source(std::string(source).substr(0, kMaxSource)), m_category(category) {
  SetOutput(output);
}

EventLog::~EventLog() { SetOutput(kOutputNone); }

uint32_t EventLog::SetOutput(uint32_t mode) {
  // Read before the lock: reading the registry may itself report.
  const uint32_t maxSize = mode == kOutputStore ? ReadConmanDword(kParamMaxLogSize) : 0;
  std::lock_guard<std::mutex> guard(m_lock);
  InsideLog inside;
  const uint32_t previous = m_output;
  m_output = mode;
  m_toStore.store(mode == kOutputStore);
  if (mode == kOutputStore && !m_store) {
    // A store that cannot be opened leaves the log silent, as a missing device would; the next
    // call that asks for the store tries again.
    static_cast<void>(
        platform::EventStoreWriter::Open(platform::LocalEventStore(), maxSize, &m_store));
  } else if (mode == kOutputNone) {
    m_store.reset();
  }
  return previous;
}

void EventLog::PrepareFatalReports() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_fatalWriter) return;
  const std::string computer = platform::ComputerName();
  std::snprintf(m_fatalComputer, sizeof m_fatalComputer, "%s", computer.c_str());
  // Without a writer a fatal signal goes unreported; the process still ends by it.
  static_cast<void>(
      platform::EventStoreSignalWriter::Open(platform::LocalEventStore(), &m_fatalWriter));
  m_fatalReady.store(m_fatalWriter.get());
}

void EventLog::ReportFatal(uint32_t id, std::span<const std::byte> data, const char* string) {
  const platform::EventStoreSignalWriter* writer = m_fatalReady.load();
  if (writer == nullptr || !m_toStore.load()) return;
  const char* const strings[] = {string};
  const EventRecordInput input{
      .source = m_source,
      .computer = m_fatalComputer,
      .category = m_category,
      .eventId = id,
      .timeGenerated = static_cast<uint32_t>(time(nullptr)),
      .strings = strings,
      .data = data,
  };
  std::byte record[kMaxFatalRecord];
  const size_t size = WriteEventRecord(input, record);
  // A dying process has no one to tell that its last report was lost.
  if (size > 0) static_cast<void>(writer->Append(std::span(record, size)));
}

void EventLog::ReportStatus(uint32_t id, ClStatus status, std::span<const char* const> list) {
  StatusText text(status);
  std::vector<const char*> strings(list.begin(), list.end());
  strings[0] = text.Text();
  ReportStrings(id, strings, {});
}

void EventLog::ReportStrings(uint32_t id, std::span<const char* const> strings,
                             std::span<const std::byte> data) {
  try {
    const std::string computer = platform::ComputerName();
    const EventRecordInput input{
        .source = m_source,
        .computer = computer,
        .category = m_category,
        .eventId = id,
        .timeGenerated = static_cast<uint32_t>(std::time(nullptr)),
        .strings = strings,
        .data = data,
    };
    if (Send(BuildEventRecord(input))) ConmanMetrics().CountEvent(EventTypeOf(id));
  } catch (const std::bad_alloc&) {
    // No memory for the record: the event is dropped, which is all a reporter can do then.
  }
}

// A record that this thread sends from inside an event log is dropped (see t_insideLog).
bool EventLog::Send(std::span<const std::byte> record) {
  if (t_insideLog) return false;
  std::lock_guard<std::mutex> guard(m_lock);
  InsideLog inside;
  if (m_output != kOutputStore || !m_store) return false;
  // A failed write is not the reporter's to handle, as with the device the store stands in for;
  // it only leaves the record uncounted.
  return m_store->Append(record) == platform::kErrorSuccess;
}

ClStatus RegisterEventMessageFile() {
  const std::string path = platform::FindCatalogFile(kVortanCatalog);
  if (path.empty()) return ClStatus::Win32(platform::kErrorFileNotFound);
  return ClStatus::Win32(WriteEventMessageFile(kVortanSource, path.c_str())
                             ? platform::kErrorSuccess
                             : platform::kErrorAccessDenied);
}

void ReportAssertionsToEventLog(const char* program) {
  g_assertingProgram.store(program);
  platform::SetAssertReporter(&ReportAssertion);
}
