// DirectoryEnumerator: a walk over the entries of the node directory in the registry's order. Each
// step reads the next entry; the walk ends at the last entry or at the first entry that cannot be
// read, and Status() then says which.
// Thread-compatible: an enumerator belongs to one thread; the registry serialises with others.
#pragma once

#include <cstdint>
#include <optional>

#include "common/regkey.h"
#include "node/nodefacts.h"
#include "service/status_type.h"

class DirectoryEnumerator {
 public:
  // Opens NodeDirectory for reading; the status is CLSTATUS_NOT_ACTIVE when it cannot be.
  DirectoryEnumerator();
  DirectoryEnumerator(const DirectoryEnumerator&) = delete;
  DirectoryEnumerator& operator=(const DirectoryEnumerator&) = delete;

  // Reads the next entry into Current(); true when that read succeeded. At the end the status
  // becomes CLSTATUS_NO_MORE_ENTRIES; a failed read leaves its status. Either way, this step and
  // every later one give false.
  bool Next();
  // Back to the first entry with the status cleared, unless the directory could not be opened.
  void Restart();

  const DNodeFacts& Current() const { return m_current; }
  // Success while the walk goes on.
  ClStatus Status() const { return m_status; }
  // Success while the walk goes on, once it reached the end and when there is no directory;
  // otherwise the status of the read that stopped it before the end.
  ClStatus Failure() const;

 private:
  void Open();

  std::optional<CLRegKey> m_directory;
  DNodeFacts m_current;
  ClStatus m_status;
};
