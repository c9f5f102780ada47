// Reads a binary trace file back record by record. Each record's length is checked against the
// bytes that remain before its payload is read, so a cut or damaged tail ends the reading with a
// status (and the offset where it starts) instead of a wrong record.
// Thread-compatible: callers synchronise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "service/status_type.h"
#include "service/trace_record.h"

enum class TraceReadStatus {
  kRecord,     // a record was read
  kEnd,        // the file ends after the last record
  kTruncated,  // the file ends inside a record
  kCorrupt,    // a header that no writer makes: unknown type, impossible length
  kIoError,
};

struct TraceRecord {
  TraceHeader header;
  std::vector<uint8_t> payload;
};

// The framing rules for one header, given the bytes that follow it in the file.
TraceReadStatus CheckTraceHeader(const TraceHeader& header, uint64_t bytesAfterHeader);

class DTraceReader {
 public:
  DTraceReader() = default;
  DTraceReader(const DTraceReader&) = delete;
  DTraceReader& operator=(const DTraceReader&) = delete;

  // Success or a Win32 error.
  ClStatus Open(const std::string& path);
  // The next record into `out` (kRecord); after any other status, reading has ended.
  TraceReadStatus Next(TraceRecord* out);
  // Where the record that Next returned last, or the damage it found, begins.
  uint64_t Offset() const { return m_recordAt; }

 private:
  bool ReadExactly(void* data, size_t length);
  TraceReadStatus Stop(TraceReadStatus status);

  platform::UniqueFd m_file;
  uint64_t m_size = 0;      // the file's size when opened
  uint64_t m_position = 0;  // bytes consumed
  uint64_t m_recordAt = 0;
  bool m_ended = false;
};
