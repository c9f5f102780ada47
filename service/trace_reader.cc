/*
 * Walks a trace file from start to end, checking each header before trusting its length. Open
 * fixes the size that later checks count against; Next reads a header, has CheckTraceHeader judge
 * it, then reads the payload. ReadExactly advances m_position, while m_recordAt keeps the record's
 * start for Offset. Stop latches the end, so reading resumes only after another Open.
 */
#include "service/trace_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/syscall.h"
#include "service/status.h"

namespace {

// The payload length of a type's records, or -1 when it varies.
long FixedPayload(uint16_t type) {
  switch (type) {
    case TRACE_OPEN: return static_cast<long>(kTraceOpenPayloadSize);
    case TRACE_CLOSE: return 0;
    default: return -1;
  }
}

// Relies on the record types being consecutive numbers, 0x9900 to 0x9904.
bool KnownType(uint16_t type) { return type >= TRACE_OPEN && type <= TRACE_LINE; }

}  // namespace

TraceReadStatus CheckTraceHeader(const TraceHeader& header, uint64_t bytesAfterHeader) {
  // The length test must precede the subtraction below, which would wrap to a huge value for a
  // length under 34.
  if (!KnownType(header.type) || header.length < kTraceHeaderSize) {
    return TraceReadStatus::kCorrupt;
  }
  const size_t payload = header.length - kTraceHeaderSize;
  const long fixed = FixedPayload(header.type);
  if (fixed >= 0 && payload != static_cast<size_t>(fixed)) return TraceReadStatus::kCorrupt;
  if (header.type == TRACE_LINE && payload > kTraceMaxLine) return TraceReadStatus::kCorrupt;
  // Tested last, so an impossible header is corrupt even at the end of the file. An open record of
  // length 62 with 20 bytes left passes the tests above and is truncated here (28 > 20).
  if (payload > bytesAfterHeader) return TraceReadStatus::kTruncated;
  return TraceReadStatus::kRecord;
}

ClStatus DTraceReader::Open(const std::string& path) {
  // Reset first, so after a failed Open the reader holds no file and Next gives kEnd.
  m_file = platform::UniqueFd();
  m_size = m_position = m_recordAt = 0;
  m_ended = false;
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (platform::NoteSysFailure(!file, "open")) return ClStatus::Win32(platform::LastWin32Error());
  struct stat info {};
  if (platform::NoteSysFailure(::fstat(file.Get(), &info) != 0, "fstat")) {
    return ClStatus::Win32(platform::LastWin32Error());
  }
  if (!S_ISREG(info.st_mode)) return ClStatus::Win32(platform::kErrorAccessDenied);
  m_file = std::move(file);
  m_size = static_cast<uint64_t>(info.st_size);
  return CLSTATUS_SUCCESS;
}

TraceReadStatus DTraceReader::Next(TraceRecord* out) {
  if (m_ended || !m_file) return TraceReadStatus::kEnd;
  m_recordAt = m_position;
  // Cannot wrap: no read asks for more than the bytes that remained when it was checked.
  const uint64_t remaining = m_size - m_position;
  if (remaining == 0) return Stop(TraceReadStatus::kEnd);
  if (remaining < kTraceHeaderSize) return Stop(TraceReadStatus::kTruncated);
  TraceHeaderBytes bytes;
  if (!ReadExactly(bytes.data(), bytes.size())) return Stop(TraceReadStatus::kIoError);
  out->header = DecodeTraceHeader(bytes);
  const TraceReadStatus status = CheckTraceHeader(out->header, remaining - kTraceHeaderSize);
  if (status != TraceReadStatus::kRecord) return Stop(status);
  // At most 65501 bytes, as the length has 16 bits. On a status other than kRecord, `out` may
  // already hold the new header with an older payload.
  out->payload.resize(out->header.length - kTraceHeaderSize);
  if (!ReadExactly(out->payload.data(), out->payload.size())) {
    return Stop(TraceReadStatus::kIoError);
  }
  return TraceReadStatus::kRecord;
}

// A file that shrinks while it is read ends like an I/O error: the size checked no longer holds.
bool DTraceReader::ReadExactly(void* data, size_t length) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t got = ::read(m_file.Get(), bytes, length);
    if (got < 0 && errno == EINTR) continue;
    if (platform::NoteSysFailure(got <= 0, "read")) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
    m_position += static_cast<uint64_t>(got);
  }
  return true;
}

TraceReadStatus DTraceReader::Stop(TraceReadStatus status) {
  m_ended = true;
  return status;
}
