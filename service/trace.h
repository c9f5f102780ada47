// The service's binary trace file: an open record, then the messages sent and received and short
// trace lines, each record written whole under one lock so that records of different threads
// interleave only at record boundaries. Tracing never reports errors: a failure leaves it off.
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/unique_fd.h"
#include "service/addr_form.h"
#include "service/trace_record.h"

class DTrace {
 public:
  DTrace() = default;
  DTrace(const DTrace&) = delete;
  DTrace& operator=(const DTrace&) = delete;

  // Opens when "Tracing" under ConmanParams is non-zero.
  void Startup();
  // Keeps an earlier file as <name>.trc.old, creates <name>.trc in the log folder and writes the
  // open record. Once attempted, further calls do nothing until Close, even when it failed.
  void Open();
  // Writes the close record (when the file is still open) and closes the file.
  void Close();
  // One record of `type` with `length` payload bytes and the peer address, or zeros when `addr`
  // is null. A payload longer than a record can describe is not written.
  void Write(const void* payload, size_t length, const AddrForm* addr, uint16_t type);
  // A printf-style line of at most 80 characters; a longer line is not written at all.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void LineV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

 private:
  // REQUIRES: m_mutex held.
  void WriteRecordLocked(const TraceHeaderBytes& header, const void* payload, size_t length);
  bool WriteAllLocked(const void* data, size_t length);
  void SetEndOfFileLocked();
  void DisableLocked();

  std::atomic<uint32_t> m_open{0};     // 1 once opening was attempted, until Close
  std::atomic<uint32_t> m_enabled{0};  // records are written only while 1

  // Guarded by m_mutex; held across whole records.
  std::mutex m_mutex;
  platform::UniqueFd m_file;
};

// The service's one trace file.
extern DTrace g_trace;

void TraceStartup();
void TraceOpen();
void TraceClose();
void TraceWrite(const void* payload, size_t length, const AddrForm* addr, uint16_t type);
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
