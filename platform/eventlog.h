// The event log store: the append-only record file $TREVEL_ROOT/log/Vortan.evt, the event channel
// of this system. Writers of any process append under an exclusive flock and the store numbers
// the records 1, 2, 3...; readers walk them under a shared flock, checking each one's framing.
// EventStoreWriter: safe for concurrent use. EventStoreReader: thread-compatible: callers
// synchronise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// The store of this machine root: LogDir() + "/Vortan.evt".
std::string EventStorePath();

// Appends whole records; a tail torn by a writer that died mid-append is cut off by the next
// append, so the numbers stay contiguous.
class EventStoreWriter {
 public:
  // Opens the store at `path`, creating the file when missing (mode 0644).
  [[nodiscard]] static uint32_t Open(const std::string& path, std::unique_ptr<EventStoreWriter>* out);

  explicit EventStoreWriter(UniqueFd fd) : m_fd(std::move(fd)) {}  // made by Open
  EventStoreWriter(const EventStoreWriter&) = delete;
  EventStoreWriter& operator=(const EventStoreWriter&) = delete;

  // Appends one record (see platform/eventlog_record.h; the writer leaves RecordNumber and
  // TimeWritten 0, the store fills both). A record whose two length words do not frame it is
  // refused with kErrorInvalidParameter. A failed write leaves the store as it was and returns
  // the Win32 form of the error. *recordNumber, when given, receives the number assigned.
  [[nodiscard]] uint32_t Append(std::span<const std::byte> record, uint32_t* recordNumber = nullptr);

 private:
  // flock locks belong to the open file, which every thread of this process shares, so the
  // threads also take this mutex.
  std::mutex m_lock;
  UniqueFd m_fd;  // guarded by m_lock
};

struct EventStoreRecord {
  uint32_t number;
  std::vector<std::byte> bytes;  // the whole record as stored
};

class EventStoreReader {
 public:
  // Reads the store at `path`; the file is opened on the first Read that finds it.
  explicit EventStoreReader(std::string path) : m_path(std::move(path)) {}

  // Appends to *out the records numbered `from` onward, at most `maxRecords` of them.
  // kErrorSuccess when it stopped at the end of the store or at the limit (a store that does not
  // exist yet reads as empty); kErrorInvalidData when it stopped at a record that is torn or
  // corrupt (its framing, or a number out of sequence): the records before it are in *out, and a
  // later Read starts again at that point, where a writer may have repaired the store.
  // Other errors are those of reading the file.
  [[nodiscard]] uint32_t Read(uint32_t from, size_t maxRecords, std::vector<EventStoreRecord>* out);

 private:
  [[nodiscard]] uint32_t OpenIfPresent();
  [[nodiscard]] uint32_t Walk(uint64_t size, uint32_t from, size_t maxRecords,
                std::vector<EventStoreRecord>* out);

  std::string m_path;
  UniqueFd m_fd;
  // Where the walk stopped last: the offset of the record numbered m_nextNumber.
  uint64_t m_nextOffset = 0;
  uint32_t m_nextNumber = 1;
};

}  // namespace platform
