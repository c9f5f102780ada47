// Armory: the fault-insertion library's current arming, made from the fault file: which codes
// are armed, their arguments, and the decision of InsertFault (always, never, or by chance).
// SetFaultArg changes an argument until the file changes again.
// Safe for concurrent use: the service's messaging threads ask it while the watcher replaces it.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

#include "standins/tcl/fault_file.h"

namespace tcl {

class Armory {
 public:
  Armory();

  // Takes the arming of `file` (its calls are not the armory's business).
  void Arm(const FaultFile& file);

  bool Enabled(uint32_t code);
  // False for a code that is not armed.
  bool Insert(uint32_t code);
  // 0 for a code that is not armed or an index beyond 3.
  int32_t Arg(uint32_t code, uint32_t index);
  void SetArg(uint32_t code, uint32_t index, int32_t value);
  // The service tells of every message a cut wire discarded; the count is reported at the end.
  void NoteInserted(uint32_t code);
  uint64_t InsertedCount(uint32_t code);

 private:
  // REQUIRES: m_lock held.
  ArmedFault* FindLocked(uint32_t code);

  std::mutex m_lock;
  // Guarded by m_lock:
  FaultFile m_file;
  std::mt19937_64 m_random;
  uint64_t m_inserted[5] = {};
};

}  // namespace tcl
