// The event log store: the append-only record file $TREVEL_ROOT/log/Vortan.evt, the event channel
// of this system. Writers of any process append under an exclusive flock on a lock file in run/
// and the store numbers the records; readers take no lock at all, so that no reader can stall a
// thread that reports an event: they check each record's framing and stop at one not yet whole.
// The store keeps within a bound by dropping its oldest records; the numbers go on counting.
// EventStoreWriter, EventStoreSignalWriter: safe for concurrent use. EventStoreReader:
// thread-compatible: callers synchronise.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/eventlog_file.h"
#include "platform/eventlog_record.h"
#include "platform/unique_fd.h"

namespace platform {

// The record file: the owner writes, the owner's group reads, others have no access.
inline constexpr mode_t kEventStoreMode = 0640;
// The least bound a store takes: room for two records of the greatest length.
inline constexpr uint64_t kEventStoreMinSize = 2ull * kEventRecordMaxLength;

// Where a store lives: the record file, and the file whose flock serialises its appends.
struct EventStoreLocation {
  std::string store;
  std::string appendLock;
};

// The store of this machine root: LogDir() + "/Vortan.evt".
std::string EventStorePath();
// That store with its append lock, RunDir() + "/Vortan.evt.lock".
EventStoreLocation LocalEventStore();

// Appends whole records; a tail torn by a writer that died mid-append is cut off by the next
// append, so the numbers stay contiguous. When an append would take the store past its bound,
// the store is first rewritten with only its newest records, those that fit in half the bound,
// and the new file replaces the old in one rename: a reader sees one or the other, whole.
class EventStoreWriter {
 public:
  // Opens the store at `where`, creating the record file (mode kEventStoreMode) and the lock
  // file (mode 0600) when missing. `maxSize` is the bound in bytes, raised to kEventStoreMinSize.
  [[nodiscard]] static uint32_t Open(const EventStoreLocation& where, uint64_t maxSize,
                                     std::unique_ptr<EventStoreWriter>* out);

  EventStoreWriter(EventStoreLocation where, uint64_t maxSize, UniqueFd store,
                   UniqueFd appendLock);  // made by Open
  EventStoreWriter(const EventStoreWriter&) = delete;
  EventStoreWriter& operator=(const EventStoreWriter&) = delete;

  // Appends one record (see platform/eventlog_record.h; the writer leaves RecordNumber and
  // TimeWritten 0, the store fills both). A record whose two length words do not frame it is
  // refused with kErrorInvalidParameter. A failed write leaves the store as it was and returns
  // the Win32 form of the error. *recordNumber, when given, receives the number assigned.
  [[nodiscard]] uint32_t Append(std::span<const std::byte> record,
                                uint32_t* recordNumber = nullptr);

 private:
  // REQUIRES: m_lock and the append lock held.
  [[nodiscard]] uint32_t AppendLocked(std::span<std::byte> record, uint32_t* recordNumber);
  [[nodiscard]] uint32_t FollowStore();
  [[nodiscard]] uint32_t DropOldest(evtfile::StoreEnd* end);

  const EventStoreLocation m_where;
  const uint64_t m_maxSize;
  // flock locks belong to the open file, which every thread of this process shares, so the
  // threads also take this mutex.
  std::mutex m_lock;
  // Guarded by m_lock:
  UniqueFd m_store;  // reopened when another writer replaced the file
  UniqueFd m_appendLock;
};

// The append of a dying process (platform/fatal.h). Everything is prepared when the program
// starts; Append allocates nothing and makes only async-signal-safe calls. It opens the store
// afresh (a rewrite may have replaced it), tries the append lock for at most kSignalLockWaitMs and
// gives up when another holds it, and never drops old records (the next ordinary append does).
class EventStoreSignalWriter {
 public:
  static constexpr uint32_t kSignalLockWaitMs = 1000;

  [[nodiscard]] static uint32_t Open(const EventStoreLocation& where,
                                     std::unique_ptr<EventStoreSignalWriter>* out);
  explicit EventStoreSignalWriter(UniqueFd appendLock) : m_appendLock(std::move(appendLock)) {}
  EventStoreSignalWriter(const EventStoreSignalWriter&) = delete;
  EventStoreSignalWriter& operator=(const EventStoreSignalWriter&) = delete;

  // Async-signal-safe. Fills the record's number and time written in place and appends it; false
  // when it could not. REQUIRES: `record` framed (EventRecordFramed).
  [[nodiscard]] bool Append(std::span<std::byte> record) const;

 private:
  char m_path[PATH_MAX] = {};
  UniqueFd m_appendLock;
};

struct EventStoreRecord {
  uint32_t number;
  std::vector<std::byte> bytes;  // the whole record as stored
};

class EventStoreReader {
 public:
  // Reads the store at `path`; the file is opened on the first Read that finds it.
  explicit EventStoreReader(std::string path) : m_path(std::move(path)) {}

  // Appends to *out the records numbered `from` onward, at most `maxRecords` of them; records
  // that the store has dropped are skipped, so the first may have a higher number than `from`.
  // kErrorSuccess when it stopped at the end of the store, at the limit, or at a last record not
  // yet whole (a writer at work, or one that died mid-append); a store that does not exist yet
  // reads as empty. kErrorInvalidData when it stopped at bytes that cannot be a record (damage):
  // the records before it are in *out, and a later Read starts again at that point, where a
  // writer may have repaired the store. Other errors are those of reading the file.
  // A store replaced by a rewrite is followed: the reader finds its place again by number.
  [[nodiscard]] uint32_t Read(uint32_t from, size_t maxRecords,
                              std::vector<EventStoreRecord>* out);

 private:
  [[nodiscard]] uint32_t FollowStore();
  [[nodiscard]] uint32_t Walk(uint64_t size, uint32_t from, size_t maxRecords,
                              std::vector<EventStoreRecord>* out);
  void Rewind();

  std::string m_path;
  UniqueFd m_fd;
  // Where the walk stopped last: the offset of the record numbered m_nextNumber (0 before the
  // first record is read: a store that dropped records starts at any number).
  uint64_t m_nextOffset = 0;
  uint32_t m_nextNumber = 0;
};

}  // namespace platform
