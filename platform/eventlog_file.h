// The record file under the event log store: framing checks, the end of the last whole record,
// the append of one record at that end, and the flock on the append lock file. The store's
// writers and readers are built on these; every function here makes only async-signal-safe calls
// and allocates nothing, so that a dying process can use them from its signal handler.
// Safe for concurrent use: plain functions on descriptors; the callers hold the append lock
// where a function says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::evtfile {

// Reads exactly `size` bytes at `offset`; false on an error or an early end of file.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t size);
bool WriteAt(int fd, uint64_t offset, const void* buffer, size_t size);
bool FileSize(int fd, uint64_t* size);

// True when `path` names the file open on `fd` (same device and inode): false once the store
// was replaced by a rewritten one.
bool SameFile(int fd, const char* path);

// Takes the exclusive flock on `fd`, waiting as long as it takes; false on an error.
bool LockExclusive(int fd);
// Tries the exclusive flock on `fd` every 10 ms for at most `waitMs`; false when it was not taken.
bool TryLockExclusive(int fd, uint32_t waitMs);
void Unlock(int fd);

// The first words of a record: enough to frame it and to know its number.
struct RecordStart {
  uint32_t length;
  uint32_t reserved;
  uint32_t number;
};

// What lies at an offset of the file: a whole record; the start of one not yet whole (too few
// bytes for its length: a writer is at work, or died mid-append and the next append cuts it off);
// or bytes that cannot be one (a length out of bounds, a number out of sequence, trailing length
// words that disagree).
enum class Framing { kWhole, kPartial, kDamaged };

// Checks the record at `offset` of a file of `size` bytes by its framing and its number;
// `expectedNumber` 0 takes any number but 0 (the first record of a store that dropped its oldest).
Framing RecordAt(int fd, uint64_t offset, uint64_t size, uint32_t expectedNumber,
                 RecordStart* start);
inline bool ValidRecordAt(int fd, uint64_t offset, uint64_t size, uint32_t expectedNumber,
                          RecordStart* start) {
  return RecordAt(fd, offset, size, expectedNumber, start) == Framing::kWhole;
}

// The end of the last whole record and its number (0 for an empty store).
struct StoreEnd {
  uint64_t offset = 0;
  uint32_t lastNumber = 0;
};

// The end of the store, found from the trailing length word; a torn tail (a writer that died
// mid-append) is cut off, so that the numbers stay contiguous.
// REQUIRES: the append lock held.
bool FindEnd(int fd, StoreEnd* end);

// Numbers `record` (the next number after `end`), stamps its time written, and writes it at the
// end; a failed write leaves no part of it behind. *number receives the number given.
// REQUIRES: the append lock held; `record` framed (EventRecordFramed).
bool AppendAt(int fd, const StoreEnd& end, std::span<std::byte> record, uint32_t* number);

}  // namespace platform::evtfile
