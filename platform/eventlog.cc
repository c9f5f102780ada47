#include "platform/eventlog.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/host.h"
#include "platform/syscall.h"

namespace platform {
namespace {

using evtfile::Framing;
using evtfile::RecordStart;
using evtfile::StoreEnd;

constexpr size_t kCopyChunk = 64 * 1024;

// Holds the append lock taken by the caller until the object goes.
class HeldAppendLock {
 public:
  HeldAppendLock(int fd, bool taken) : m_fd(fd), m_held(taken) {}
  ~HeldAppendLock() {
    if (m_held) evtfile::Unlock(m_fd);
  }
  HeldAppendLock(const HeldAppendLock&) = delete;
  HeldAppendLock& operator=(const HeldAppendLock&) = delete;

  bool Held() const { return m_held; }

 private:
  int m_fd;
  bool m_held;
};

UniqueFd OpenStoreFile(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kEventStoreMode));
  NoteSysFailure(!fd, "open");
  return fd;
}

// The offset of the oldest record that, with every record after it, fits in `room` bytes. The
// walk goes back from the end by the trailing length words; a record that does not frame ends it,
// and it goes with all before it.
uint64_t KeptFrom(int fd, const StoreEnd& end, uint64_t room) {
  uint64_t from = end.offset;
  uint32_t number = end.lastNumber;
  while (from > 0) {
    uint32_t trailing = 0;
    if (!evtfile::ReadAt(fd, from - 4, &trailing, sizeof trailing) || trailing > from ||
        end.offset - (from - trailing) > room) {
      break;
    }
    RecordStart start{};
    if (!evtfile::ValidRecordAt(fd, from - trailing, end.offset, number, &start)) break;
    from -= trailing;
    --number;
  }
  return from;
}

// Copies the bytes [from, to) of `in` to the start of `out`.
bool CopyRange(int in, uint64_t from, uint64_t to, int out) {
  std::vector<char> buffer(kCopyChunk);
  for (uint64_t at = from; at < to;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kCopyChunk, to - at));
    if (!evtfile::ReadAt(in, at, buffer.data(), size) ||
        !evtfile::WriteAt(out, at - from, buffer.data(), size)) {
      return false;
    }
    at += size;
  }
  return true;
}

}  // namespace

std::string EventStorePath() { return LogDir() + "/Vortan.evt"; }

EventStoreLocation LocalEventStore() {
  return EventStoreLocation{EventStorePath(), RunDir() + "/Vortan.evt.lock"};
}

// ---- EventStoreWriter ----

uint32_t EventStoreWriter::Open(const EventStoreLocation& where, uint64_t maxSize,
                                std::unique_ptr<EventStoreWriter>* out) {
  UniqueFd lock(open(where.appendLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (NoteSysFailure(!lock, "open")) return LastWin32Error();
  UniqueFd store = OpenStoreFile(where.store);
  if (!store) return LastWin32Error();
  *out = std::make_unique<EventStoreWriter>(where, std::max(maxSize, kEventStoreMinSize),
                                            std::move(store), std::move(lock));
  return kErrorSuccess;
}

EventStoreWriter::EventStoreWriter(EventStoreLocation where, uint64_t maxSize, UniqueFd store,
                                   UniqueFd appendLock)
    : m_where(std::move(where)),
      m_maxSize(maxSize),
      m_store(std::move(store)),
      m_appendLock(std::move(appendLock)) {}

uint32_t EventStoreWriter::Append(std::span<const std::byte> record, uint32_t* recordNumber) {
  if (!EventRecordFramed(record)) return kErrorInvalidParameter;
  std::vector<std::byte> stored(record.begin(), record.end());
  std::lock_guard<std::mutex> guard(m_lock);
  const int lockFd = m_appendLock.Get();
  const HeldAppendLock lock(lockFd, evtfile::LockExclusive(lockFd));
  if (!lock.Held()) return LastWin32Error();
  return AppendLocked(stored, recordNumber);
}

uint32_t EventStoreWriter::AppendLocked(std::span<std::byte> record, uint32_t* recordNumber) {
  uint32_t error = FollowStore();
  if (error != kErrorSuccess) return error;
  StoreEnd end;
  if (!evtfile::FindEnd(m_store.Get(), &end)) return LastWin32Error();
  if (end.offset + record.size() > m_maxSize) {
    error = DropOldest(&end);
    if (error != kErrorSuccess) return error;
  }
  uint32_t number = 0;
  if (!evtfile::AppendAt(m_store.Get(), end, record, &number)) return LastWin32Error();
  if (recordNumber != nullptr) *recordNumber = number;
  return kErrorSuccess;
}

// Another process may have replaced the store by a rewritten one, or someone removed it: the
// append goes to the file that the path names now.
uint32_t EventStoreWriter::FollowStore() {
  if (evtfile::SameFile(m_store.Get(), m_where.store.c_str())) return kErrorSuccess;
  UniqueFd store = OpenStoreFile(m_where.store);
  if (!store) return LastWin32Error();
  m_store = std::move(store);
  return kErrorSuccess;
}

// Writes the newest records that fit in half the bound to a new file beside the store, made
// with the store's mode, and renames it over the store. The numbers of the kept records stay, and
// *end (its last number above all) describes the new file.
uint32_t EventStoreWriter::DropOldest(StoreEnd* end) {
  const uint64_t from = KeptFrom(m_store.Get(), *end, m_maxSize / 2);
  const std::string newPath = m_where.store + ".new";
  // A file left by a writer that died here; most often there is none.
  static_cast<void>(unlink(newPath.c_str()));
  UniqueFd fresh(open(newPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kEventStoreMode));
  if (NoteSysFailure(!fresh, "open")) return LastWin32Error();
  const bool moved = CopyRange(m_store.Get(), from, end->offset, fresh.Get()) &&
                     !NoteSysFailure(fsync(fresh.Get()) != 0, "fsync") &&
                     !NoteSysFailure(rename(newPath.c_str(), m_where.store.c_str()) != 0, "rename");
  if (!moved) {
    const uint32_t error = LastWin32Error();
    static_cast<void>(unlink(newPath.c_str()));  // the store itself is as it was
    return error;
  }
  m_store = std::move(fresh);
  end->offset -= from;
  return kErrorSuccess;
}

// ---- EventStoreSignalWriter ----

uint32_t EventStoreSignalWriter::Open(const EventStoreLocation& where,
                                      std::unique_ptr<EventStoreSignalWriter>* out) {
  if (where.store.size() >= PATH_MAX) return kErrorInvalidParameter;
  UniqueFd lock(open(where.appendLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (NoteSysFailure(!lock, "open")) return LastWin32Error();
  auto writer = std::make_unique<EventStoreSignalWriter>(std::move(lock));
  std::memcpy(writer->m_path, where.store.c_str(), where.store.size() + 1);
  *out = std::move(writer);
  return kErrorSuccess;
}

bool EventStoreSignalWriter::Append(std::span<std::byte> record) const {
  const int lockFd = m_appendLock.Get();
  const HeldAppendLock lock(lockFd, evtfile::TryLockExclusive(lockFd, kSignalLockWaitMs));
  if (!lock.Held()) return false;
  const UniqueFd store(open(m_path, O_RDWR | O_CREAT | O_CLOEXEC, kEventStoreMode));
  StoreEnd end;
  uint32_t number = 0;
  return store && evtfile::FindEnd(store.Get(), &end) &&
         evtfile::AppendAt(store.Get(), end, record, &number);
}

// ---- EventStoreReader ----

void EventStoreReader::Rewind() {
  m_nextOffset = 0;
  m_nextNumber = 0;
}

// Opens the store on the first Read that finds it, and again when a rewrite replaced it.
uint32_t EventStoreReader::FollowStore() {
  if (m_fd && evtfile::SameFile(m_fd.Get(), m_path.c_str())) return kErrorSuccess;
  UniqueFd fd(open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (NoteSysFailure(!fd, "open")) return LastWin32Error();
  m_fd = std::move(fd);
  Rewind();
  return kErrorSuccess;
}

uint32_t EventStoreReader::Read(uint32_t from, size_t maxRecords,
                                std::vector<EventStoreRecord>* out) {
  const uint32_t opened = FollowStore();
  if (opened == kErrorFileNotFound) return kErrorSuccess;
  if (opened != kErrorSuccess) return opened;
  uint64_t size = 0;
  if (!evtfile::FileSize(m_fd.Get(), &size)) return LastWin32Error();
  // Start again from the beginning for an earlier record, or when the file shrank below the
  // place where the last walk stopped (a torn tail cut off).
  if (from < m_nextNumber || size < m_nextOffset) Rewind();
  return Walk(size, from, maxRecords, out);
}

uint32_t EventStoreReader::Walk(uint64_t size, uint32_t from, size_t maxRecords,
                                std::vector<EventStoreRecord>* out) {
  size_t taken = 0;
  while (taken < maxRecords && m_nextOffset < size) {
    RecordStart start{};
    const Framing framing = evtfile::RecordAt(m_fd.Get(), m_nextOffset, size, m_nextNumber, &start);
    if (framing == Framing::kPartial) return kErrorSuccess;
    if (framing == Framing::kDamaged) return kErrorInvalidData;
    if (start.number >= from) {
      EventStoreRecord record{start.number, std::vector<std::byte>(start.length)};
      if (!evtfile::ReadAt(m_fd.Get(), m_nextOffset, record.bytes.data(), start.length)) {
        return kErrorReadFault;
      }
      out->push_back(std::move(record));
      ++taken;
    }
    m_nextOffset += start.length;
    m_nextNumber = start.number + 1;
  }
  return kErrorSuccess;
}

}  // namespace platform
