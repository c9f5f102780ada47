#include "platform/eventlog_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/eventlog_record.h"
#include "platform/syscall.h"

namespace platform::evtfile {
namespace {

constexpr size_t kNumberOffset = offsetof(EventRecordHeader, recordNumber);
constexpr size_t kTimeWrittenOffset = offsetof(EventRecordHeader, timeWritten);
constexpr uint32_t kLockRetryMs = 10;

// `room` is the number of bytes the record may occupy. With enough room, 60 and 64 pass, while 62
// fails as no multiple of 4.
bool LengthInBounds(uint32_t length, uint64_t room) {
  return length >= kEventRecordMinLength && length <= kEventRecordMaxLength && length % 4 == 0 &&
         length <= room;
}

// The number of the first record, or 0 when the file does not start with one.
uint32_t FirstNumber(int fd, uint64_t size) {
  RecordStart start{};
  if (size < kEventRecordMinLength || !ReadAt(fd, 0, &start, sizeof start) ||
      !LengthInBounds(start.length, size)) {
    return 0;
  }
  return start.number;
}

// The last record is found from the trailing length word. Its number must lie between the first
// record's and as many records as the file could hold after it, so that a damaged word is not
// taken for the end.
bool TailEnd(int fd, uint64_t size, StoreEnd* end) {
  uint32_t trailing = 0;
  // Whole records are multiples of 4 long, so a file of any other size has a torn tail. Bounding
  // the trailing word by `size` also keeps `size - trailing` below from wrapping.
  if (size < kEventRecordMinLength || size % 4 != 0 ||
      !ReadAt(fd, size - 4, &trailing, sizeof trailing) || !LengthInBounds(trailing, size)) {
    return false;
  }
  RecordStart start{};
  if (!ReadAt(fd, size - trailing, &start, sizeof start) || start.length != trailing) {
    return false;
  }
  const uint32_t first = FirstNumber(fd, size);
  // A 600-byte file holds at most 10 records of 60 bytes, so with first number 5 the last may be 5
  // to 14; 15 gives a difference of 10 and is refused. Testing `start.number < first` beforehand
  // keeps the unsigned subtraction from wrapping.
  if (first == 0 || start.number < first || start.number - first >= size / kEventRecordMinLength) {
    return false;
  }
  *end = StoreEnd{size, start.number};
  return true;
}

// Stops at the first record that is not whole. When that is the very first one, the result is
// offset 0 and number 0, the same as for an empty store.
StoreEnd WalkedEnd(int fd, uint64_t size) {
  StoreEnd end;
  RecordStart start{};
  // The first record may have any number; each after it follows the one before.
  while (end.offset < size) {
    const uint32_t expected = end.lastNumber == 0 ? 0 : end.lastNumber + 1;
    if (!ValidRecordAt(fd, end.offset, size, expected, &start)) break;
    end.offset += start.length;
    end.lastNumber = start.number;
  }
  return end;
}

}  // namespace

// One pread may return fewer bytes than asked for, so the loop goes on from where it stopped. On
// false the buffer may already be partly filled.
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
    // A write of 0 bytes counts as a failure, since retrying it could loop without end.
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

bool SameFile(int fd, const char* path) {
  struct stat open{};
  struct stat named{};
  // A path that cannot be examined, such as one just removed, counts as a different file.
  if (fstat(fd, &open) != 0 || stat(path, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool LockExclusive(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  return !NoteSysFailure(rc != 0, "flock");
}

bool TryLockExclusive(int fd, uint32_t waitMs) {
  const timespec pause{0, kLockRetryMs * 1000 * 1000};
  // `waited` adds up the pauses and is not read from a clock. With `waitMs` 20 the lock is tried
  // at 0, 10 and 20, three tries and two pauses; with 0 it is tried once.
  for (uint32_t waited = 0;; waited += kLockRetryMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= waitMs) return false;
    nanosleep(&pause, nullptr);
  }
}

void Unlock(int fd) { flock(fd, LOCK_UN); }

Framing RecordAt(int fd, uint64_t offset, uint64_t size, uint32_t expectedNumber,
                 RecordStart* start) {
  // `offset` must not lie beyond `size`, or this subtraction wraps.
  const uint64_t room = size - offset;
  if (room < sizeof start->length) return Framing::kPartial;
  // The length is held against the maximum here, not against `room`: a plausible length that
  // overruns the file means a partial record, not a damaged one. A length of 100 with 40 bytes
  // left gets past this test and ends as kPartial below.
  if (!ReadAt(fd, offset, &start->length, sizeof start->length) ||
      !LengthInBounds(start->length, kEventRecordMaxLength)) {
    return Framing::kDamaged;
  }
  if (room < sizeof *start) return Framing::kPartial;
  if (!ReadAt(fd, offset, start, sizeof *start)) return Framing::kDamaged;
  // The number is judged before the record's full extent, so a cut-short record with a wrong
  // number is reported as damaged, not as one still being written.
  const bool numberFits =
      expectedNumber == 0 ? start->number != 0 : start->number == expectedNumber;
  if (!numberFits) return Framing::kDamaged;
  if (room < start->length) return Framing::kPartial;
  uint32_t trailing = 0;
  if (!ReadAt(fd, offset + start->length - 4, &trailing, sizeof trailing) ||
      trailing != start->length) {
    return Framing::kDamaged;
  }
  return Framing::kWhole;
}

bool FindEnd(int fd, StoreEnd* end) {
  uint64_t size = 0;
  if (!FileSize(fd, &size)) return false;
  *end = StoreEnd{};
  // A tail that checks out is accepted without reading the records in between, and the file is not
  // changed.
  if (size == 0 || TailEnd(fd, size, end)) return true;
  *end = WalkedEnd(fd, size);
  return !NoteSysFailure(ftruncate(fd, static_cast<off_t>(end->offset)) != 0, "ftruncate");
}

bool AppendAt(int fd, const StoreEnd& end, std::span<std::byte> record, uint32_t* number) {
  const uint32_t next = end.lastNumber + 1;
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  std::memcpy(record.data() + kNumberOffset, &next, sizeof next);
  std::memcpy(record.data() + kTimeWrittenOffset, &now, sizeof now);
  if (!WriteAt(fd, end.offset, record.data(), record.size())) {
    // Leave no part of the record behind (a full disk writes short); the write's failure is the
    // one kept for the caller.
    LetGo(ftruncate(fd, static_cast<off_t>(end.offset)));
    return false;
  }
  *number = next;
  return true;
}

}  // namespace platform::evtfile
