// DirectoryEnumerator: a walk over the entries of the node directory in the registry's order. The
// directory is read when the walk opens (and when it restarts), in one registry snapshot, so the
// walk sees one state of it and each step costs nothing more; the walk ends at the last entry or
// at the first entry that could not be read, and Status() then says which. The last directory
// read is kept for the process with the registry's change count, and taken again while the count
// says nobody has committed since.
// Thread-compatible: an enumerator belongs to one thread; the registry serialises with others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "node/nodefacts.h"
#include "service/status_type.h"

class DirectoryEnumerator {
 public:
  // Reads NodeDirectory; the status is CLSTATUS_NOT_ACTIVE when it cannot be opened.
  DirectoryEnumerator();
  DirectoryEnumerator(const DirectoryEnumerator&) = delete;
  DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;

  // The next entry into Current(); true when it was read. At the end the status becomes
  // CLSTATUS_NO_MORE_ENTRIES; an entry that could not be read leaves its read's status. Either
  // way, this step and every later one give false.
  bool Next();
  // Reads the directory again and starts from its first entry, unless it could not be opened.
  void Restart();

  const DNodeFacts& Current() const { return m_current; }
  // Success while the walk goes on.
  ClStatus Status() const { return m_status; }
  // Success while the walk goes on, once it reached the end and when there is no directory;
  // otherwise the status of the read that stopped it before the end.
  ClStatus Failure() const;

 private:
  void Load();
  // The kept directory, when it was read at `count`.
  bool TakeLoaded(uint64_t count);
  void KeepLoaded(uint64_t count);
  // Inside the snapshot: the entries up to and including the first that cannot be read.
  void ReadAll();

  std::vector<DNodeFacts> m_entries;
  size_t m_readable = 0;  // the entries read before the first that could not be
  size_t m_next = 0;
  ClStatus m_end;  // where the read entries end: CLSTATUS_NO_MORE_ENTRIES or a read's failure
  DNodeFacts m_current;
  ClStatus m_status;
};
