/*
 * Appends trace records to one file through g_trace, and gives up quietly when anything fails.
 * Open creates the file and its first record; Write builds a header and appends header and payload
 * under m_mutex; Line and LineV format text on the stack and pass it to Write. m_open admits one
 * opening until Close, while m_enabled lets callers turn back without taking the lock. The free
 * functions forward to g_trace.
 */
#include "service/trace.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <string>

#include "common/logpath.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "platform/systime.h"
#include "service/params.h"

DTrace g_trace;

namespace {

TraceHeaderBytes MakeHeader(uint16_t type, size_t payloadLength, const AddrForm* addr) {
  TraceHeader header;
  header.type = type;
  // The cast loses nothing while the payload is at most 65501 bytes (65535 - 34), which Write
  // checks; the open record gives 34 + 28 = 62.
  header.length = static_cast<uint16_t>(kTraceHeaderSize + payloadLength);
  header.thread = static_cast<uint32_t>(gettid());
  header.time = platform::SystemTimeNow();
  if (addr != nullptr) header.addr = *addr;
  return EncodeTraceHeader(header);
}

TraceOpenBytes MakeOpenPayload() {
  TraceOpenPayload open;
  open.magic = kTraceMagic;
  open.version = kTraceVersion;
  open.platform = kTracePlatformNt;
  open.computer = platform::ComputerName();
  return EncodeTraceOpen(open);
}

platform::UniqueFd CreateTraceFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
  platform::NoteSysFailure(fd < 0, "open");
  return platform::UniqueFd(fd);
}

}  // namespace

void DTrace::Startup() {
  if (ReadConmanDword(kParamTracing) != 0) Open();
}

// The open record is written under the same lock that created the file, so it is always first.
void DTrace::Open() {
  // The exchange lets one of several callers through. The flag stays 1 when a later step fails, so
  // another attempt needs Close first.
  if (m_open.exchange(1) == 1) return;
  std::array<char, PATH_MAX> path;
  if (MakeLogPath(path.data(), path.size(), ".trc", LOGPATH_OLD) != 0) return;
  const TraceOpenBytes payload = MakeOpenPayload();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file = CreateTraceFile(path.data());
  if (!m_file) return;
  // Set before the record is written: a failed write clears it again, and setting it afterwards
  // would undo that. Writers that see it early wait on the mutex.
  m_enabled = 1;
  WriteRecordLocked(MakeHeader(TRACE_OPEN, payload.size(), nullptr), payload.data(),
                    payload.size());
}

void DTrace::Close() {
  if (m_open.exchange(0) == 0) return;
  // Cleared before locking, so new writers turn back at once; those already waiting test again
  // under the lock.
  m_enabled = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file) WriteRecordLocked(MakeHeader(TRACE_CLOSE, 0, nullptr), nullptr, 0);
  m_file = platform::UniqueFd();
}

void DTrace::Write(const void* payload, size_t length, const AddrForm* addr, uint16_t type) {
  if (m_enabled == 0 || length > kTraceMaxPayload) return;
  // Built before the lock is taken, so times of different threads may be slightly out of order in
  // the file.
  const TraceHeaderBytes header = MakeHeader(type, length, addr);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_enabled == 0 || !m_file) return;
  WriteRecordLocked(header, payload, length);
}

void DTrace::Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LineV(format, args);
  va_end(args);
}

void DTrace::LineV(const char* format, va_list args) {
  if (m_enabled == 0) return;
  char line[kTraceMaxLine + 1];
  const int length = std::vsnprintf(line, sizeof line, format, args);
  // vsnprintf returns the full length even when it cuts the text, so 81 characters are recognised
  // here and dropped.
  if (length < 0 || static_cast<size_t>(length) > kTraceMaxLine) return;
  Write(line, static_cast<size_t>(length), nullptr, TRACE_LINE);
}

// A failed write leaves the file unusable (a record may be cut short), so tracing stops for the
// rest of the run rather than appending records a reader could no longer frame.
void DTrace::WriteRecordLocked(const TraceHeaderBytes& header, const void* payload,
                               size_t length) {
  if (!WriteAllLocked(header.data(), header.size()) || !WriteAllLocked(payload, length)) {
    DisableLocked();
    return;
  }
  if (m_enabled != 0) SetEndOfFileLocked();
}

bool DTrace::WriteAllLocked(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t written = ::write(m_file.Get(), bytes, length);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop forever.
    if (platform::NoteSysFailure(written <= 0, "write")) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Cuts whatever lies past the record just written, so a file that was longer never shows stale
// bytes after the last record.
void DTrace::SetEndOfFileLocked() {
  const off_t end = ::lseek(m_file.Get(), 0, SEEK_CUR);
  if (platform::NoteSysFailure(end < 0, "lseek")) return;
  platform::NoteSysFailure(::ftruncate(m_file.Get(), end) != 0, "ftruncate");
}

// m_open stays 1, so Open does nothing until Close, which then finds no file and writes no close
// record.
void DTrace::DisableLocked() {
  m_enabled = 0;
  m_file = platform::UniqueFd();
}

void TraceStartup() { g_trace.Startup(); }
void TraceOpen() { g_trace.Open(); }
void TraceClose() { g_trace.Close(); }

void TraceWrite(const void* payload, size_t length, const AddrForm* addr, uint16_t type) {
  g_trace.Write(payload, length, addr, type);
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A va_list cannot be handed on to a variadic function, hence LineV rather than Line.
  g_trace.LineV(format, args);
  va_end(args);
}
