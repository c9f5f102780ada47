#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/eventlog_record.h"
#include "platform/host.h"
#include "platform/syscall.h"

namespace platform {
namespace {

constexpr size_t kNumberOffset = offsetof(EventRecordHeader, recordNumber);
constexpr size_t kTimeWrittenOffset = offsetof(EventRecordHeader, timeWritten);

// Holds a flock on an open file for the life of the object.
class FileLock {
 public:
  FileLock(int fd, int operation) : m_fd(fd) {
    int rc;
    do {
      rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    m_held = !NoteSysFailure(rc != 0, "flock");
  }
  ~FileLock() {
    if (m_held) flock(m_fd, LOCK_UN);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return m_held; }

 private:
  int m_fd;
  bool m_held = false;
};

// Reads exactly `size` bytes at `offset`; false on an error or an early end of file.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (NoteSysFailure(n < 0, "pread") || n == 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (NoteSysFailure(n <= 0, "pwrite")) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool FileSize(int fd, uint64_t* size) {
  struct stat st{};
  if (NoteSysFailure(fstat(fd, &st) != 0, "fstat")) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool LengthInBounds(uint32_t length, uint64_t room) {
  return length >= kEventRecordMinLength && length <= kEventRecordMaxLength && length % 4 == 0 &&
         length <= room;
}

// The first words of a record: enough to frame it and to know its number.
struct RecordStart {
  uint32_t length;
  uint32_t reserved;
  uint32_t number;
};

// Checks the record at `offset` of a file of `size` bytes by its framing and its number.
bool ValidRecordAt(int fd, uint64_t offset, uint64_t size, uint32_t expectedNumber,
                   uint32_t* length) {
  RecordStart start{};
  if (size - offset < kEventRecordMinLength || !ReadAt(fd, offset, &start, sizeof start)) {
    return false;
  }
  uint32_t trailing = 0;
  if (!LengthInBounds(start.length, size - offset) || start.number != expectedNumber ||
      !ReadAt(fd, offset + start.length - 4, &trailing, sizeof trailing) ||
      trailing != start.length) {
    return false;
  }
  *length = start.length;
  return true;
}

// The end of the last whole record and its number. The last record is found from the trailing
// length word; only when that does not frame one (a torn tail) is the file walked from the start.
struct StoreEnd {
  uint64_t offset = 0;
  uint32_t lastNumber = 0;
};

bool TailEnd(int fd, uint64_t size, StoreEnd* end) {
  uint32_t trailing = 0;
  if (size < kEventRecordMinLength || size % 4 != 0 ||
      !ReadAt(fd, size - 4, &trailing, sizeof trailing) || !LengthInBounds(trailing, size)) {
    return false;
  }
  RecordStart start{};
  if (!ReadAt(fd, size - trailing, &start, sizeof start) || start.length != trailing ||
      start.number == 0 || start.number > size / kEventRecordMinLength) {
    return false;
  }
  *end = StoreEnd{size, start.number};
  return true;
}

StoreEnd WalkedEnd(int fd, uint64_t size) {
  StoreEnd end;
  uint32_t length = 0;
  while (end.offset < size && ValidRecordAt(fd, end.offset, size, end.lastNumber + 1, &length)) {
    end.offset += length;
    ++end.lastNumber;
  }
  return end;
}

}  // namespace

std::string EventStorePath() { return LogDir() + "/Vortan.evt"; }

uint32_t EventStoreWriter::Open(const std::string& path, std::unique_ptr<EventStoreWriter>* out) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (NoteSysFailure(!fd, "open")) return LastWin32Error();
  *out = std::make_unique<EventStoreWriter>(std::move(fd));
  return kErrorSuccess;
}

uint32_t EventStoreWriter::Append(std::span<const std::byte> record, uint32_t* recordNumber) {
  if (!EventRecordFramed(record)) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> guard(m_lock);
  const int fd = m_fd.Get();
  const FileLock lock(fd, LOCK_EX);
  uint64_t size = 0;
  if (!lock.Held() || !FileSize(fd, &size)) return LastWin32Error();
  StoreEnd end;
  if (size > 0 && !TailEnd(fd, size, &end)) {
    end = WalkedEnd(fd, size);
    if (NoteSysFailure(ftruncate(fd, static_cast<off_t>(end.offset)) != 0, "ftruncate")) {
      return LastWin32Error();
    }
  }
  std::vector<std::byte> stored(record.begin(), record.end());
  const uint32_t number = end.lastNumber + 1;
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  std::memcpy(stored.data() + kNumberOffset, &number, sizeof number);
  std::memcpy(stored.data() + kTimeWrittenOffset, &now, sizeof now);
  if (!WriteAt(fd, end.offset, stored.data(), stored.size())) {
    const uint32_t error = LastWin32Error();
    // Leave no part of the record behind (a full disk writes short).
    (void)ftruncate(fd, static_cast<off_t>(end.offset));
    return error;
  }
  if (recordNumber != nullptr) *recordNumber = number;
  return kErrorSuccess;
}

uint32_t EventStoreReader::OpenIfPresent() {
  if (m_fd) return kErrorSuccess;
  UniqueFd fd(open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (NoteSysFailure(!fd, "open")) return LastWin32Error();
  m_fd = std::move(fd);
  return kErrorSuccess;
}

uint32_t EventStoreReader::Read(uint32_t from, size_t maxRecords,
                                std::vector<EventStoreRecord>* out) {
  const uint32_t opened = OpenIfPresent();
  if (opened == kErrorFileNotFound) return kErrorSuccess;
  if (opened != kErrorSuccess) return opened;
  const FileLock lock(m_fd.Get(), LOCK_SH);
  uint64_t size = 0;
  if (!lock.Held() || !FileSize(m_fd.Get(), &size)) return LastWin32Error();
  // Start again from the beginning for an earlier record, or when the file shrank below the
  // place where the last walk stopped.
  if (from < m_nextNumber || size < m_nextOffset) {
    m_nextOffset = 0;
    m_nextNumber = 1;
  }
  return Walk(size, from, maxRecords, out);
}

uint32_t EventStoreReader::Walk(uint64_t size, uint32_t from, size_t maxRecords,
                                std::vector<EventStoreRecord>* out) {
  size_t taken = 0;
  while (taken < maxRecords && m_nextOffset < size) {
    uint32_t length = 0;
    if (!ValidRecordAt(m_fd.Get(), m_nextOffset, size, m_nextNumber, &length)) {
      return kErrorInvalidData;
    }
    if (m_nextNumber >= from) {
      EventStoreRecord record{m_nextNumber, std::vector<std::byte>(length)};
      if (!ReadAt(m_fd.Get(), m_nextOffset, record.bytes.data(), length)) return kErrorReadFault;
      out->push_back(std::move(record));
      ++taken;
    }
    m_nextOffset += length;
    ++m_nextNumber;
  }
  return kErrorSuccess;
}

}  // namespace platform
