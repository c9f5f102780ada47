// EventLog: the configuration manager's event reporter. Every Report builds one event record and,
// in output mode 2, appends it to the event log store. g_eventLog is the process-wide reporter
// ("Vortan", category 1, output 0 until the program sets 2); failed assertions reach it once
// the program has called ReportAssertionsToEventLog.
// Safe for concurrent use: Report from any thread; SetOutput (meant for the main thread at
// start-up and exit) is locked against reports all the same. A report that a thread makes while
// it is inside an event log's lock (an assertion there) is dropped. ReportFatal is the one call
// for a signal handler: it takes no lock and allocates nothing.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/eventlog.h"
#include "service/status_type.h"

// A count (the attempts of a request, say) as the binary data of an event; the span views `count`.
inline std::span<const std::byte> EventCountData(const uint32_t& count) {
  return std::as_bytes(std::span(&count, 1));
}

class EventLog {
 public:
  static constexpr uint32_t kOutputNone = 0;
  static constexpr uint32_t kOutputStore = 2;

  // Keeps at most 31 characters of `source`, then SetOutput(output).
  EventLog(const char* source, uint16_t category, uint32_t output);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Returns the previous mode. Mode 2 opens the store unless it is open, bounded by the
  // MaxLogSize parameter (service/params.h); when it cannot be opened, events are dropped
  // silently. Mode 0 closes it.
  uint32_t SetOutput(uint32_t mode);

  // Makes ReportFatal ready: opens the store's signal writer and takes the computer name now.
  // Call once at start-up, before the fatal handler is installed (platform/fatal.h); the writer
  // stays for the life of the process.
  void PrepareFatalReports();

  // For a fatal-signal handler: async-signal-safe, no lock, no allocation. Writes an event with
  // `data` and one string while the output is the store, if it fits a record of kMaxFatalRecord
  // bytes and the store's append lock can be taken within a bounded wait; else it is dropped.
  static constexpr size_t kMaxFatalRecord = 1024;
  void ReportFatal(uint32_t id, std::span<const std::byte> data, const char* string);

  // An event without strings.
  void Report(uint32_t id) { ReportStrings(id, {}, {}); }

  // An event with one to five strings; a null string is written as an empty one.
  template <typename... S>
    requires(sizeof...(S) >= 1 && sizeof...(S) <= 5 && (std::convertible_to<S, const char*> && ...))
  void Report(uint32_t id, S... strings) {
    const char* const list[] = {strings...};
    ReportStrings(id, list, {});
  }

  // An event whose first string is the text of `status` (StatusText), then up to three more.
  template <typename... S>
    requires(sizeof...(S) <= 3 && (std::convertible_to<S, const char*> && ...))
  void Report(uint32_t id, ClStatus status, S... strings) {
    const char* const list[] = {nullptr, strings...};
    ReportStatus(id, status, list);
  }

  // An event with binary data and up to four strings. The data travels as a span, so that a
  // character buffer can never be taken for a string.
  template <typename... S>
    requires(sizeof...(S) <= 4 && (std::convertible_to<S, const char*> && ...))
  void Report(uint32_t id, std::span<const std::byte> data, S... strings) {
    const char* const list[] = {strings..., nullptr};
    ReportStrings(id, std::span(list, sizeof...(S)), data);
  }

 private:
  // `list[0]` is replaced by the status text.
  void ReportStatus(uint32_t id, ClStatus status, std::span<const char* const> list);
  void ReportStrings(uint32_t id, std::span<const char* const> strings,
                     std::span<const std::byte> data);
  // True when the store took the record.
  bool Send(std::span<const std::byte> record);

  std::string m_source;
  uint16_t m_category;
  // Set once by PrepareFatalReports, then only read.
  std::unique_ptr<platform::EventStoreSignalWriter> m_fatalWriter;
  std::atomic<const platform::EventStoreSignalWriter*> m_fatalReady{nullptr};
  char m_fatalComputer[16] = {};
  // Mirrors m_output for ReportFatal, which takes no lock.
  std::atomic<bool> m_toStore{false};

  std::mutex m_lock;
  // Guarded by m_lock:
  uint32_t m_output = kOutputNone;
  std::unique_ptr<platform::EventStoreWriter> m_store;
};

extern EventLog g_eventLog;

// Makes every failed assertion of the process (platform/assert.h) a CMEV_ASSERT event of
// g_eventLog with `program`, the expression, the source file name, the line and the values that
// broke it; like any event, it is written only while the log's output is the store. Programs with
// an event source call it first thing in main or the service body, before threads start.
// `program` must live as long as the process (a string literal).
void ReportAssertionsToEventLog(const char* program);

// Registers the events catalogue of the source "Vortan" (found by the standard catalogue search)
// as its "EventMessageFile", where the diagnostics server looks it up. kErrorFileNotFound when no
// catalogue is installed, kErrorAccessDenied when the registry cannot be written.
ClStatus RegisterEventMessageFile();
