/*
 * Holds the armed faults and decides whether one fires. Arm replaces the whole set, and the other
 * methods look a code up afresh under the same lock, so a change takes effect from the next call.
 * Insert only decides; the counts grow through NoteInserted and survive a new Arm.
 */
#include "standins/tcl/armory.h"

#include "wire/fault_abi.h"

namespace tcl {

Armory::Armory() : m_random(std::random_device{}()) {}

void Armory::Arm(const FaultFile& file) {
  const std::lock_guard<std::mutex> lock(m_lock);
  m_file.faults = file.faults;
}

// The pointer is good only while m_lock is held, since Arm replaces the vector it points into.
ArmedFault* Armory::FindLocked(uint32_t code) {
  for (ArmedFault& fault : m_file.faults) {
    if (fault.code == code) return &fault;
  }
  return nullptr;
}

bool Armory::Enabled(uint32_t code) {
  const std::lock_guard<std::mutex> lock(m_lock);
  return FindLocked(code) != nullptr;
}

bool Armory::Insert(uint32_t code) {
  const std::lock_guard<std::mutex> lock(m_lock);
  const ArmedFault* fault = FindLocked(code);
  if (fault == nullptr) return false;
  switch (fault->firing) {
    case Firing::kAlways: return true;
    case Firing::kNever: return false;
    // The draw lies in [0, 1), so chance 0 does not fire and chance 1 does; 0.25 fires about one
    // time in four.
    case Firing::kChance: return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < fault->chance;
  }
  return false;
}

int32_t Armory::Arg(uint32_t code, uint32_t index) {
  const std::lock_guard<std::mutex> lock(m_lock);
  const ArmedFault* fault = FindLocked(code);
  return fault != nullptr && index < fault->args.size() ? fault->args[index] : 0;
}

void Armory::SetArg(uint32_t code, uint32_t index, int32_t value) {
  const std::lock_guard<std::mutex> lock(m_lock);
  ArmedFault* fault = FindLocked(code);
  // The change is made in the armed copy, so the next Arm overwrites it.
  if (fault != nullptr && index < fault->args.size()) fault->args[index] = value;
}

void Armory::NoteInserted(uint32_t code) {
  const std::lock_guard<std::mutex> lock(m_lock);
  // The code's distance from FAULT_MAIN_RECV is the slot in m_inserted; the range check keeps
  // other codes from indexing outside it.
  if (code >= FAULT_MAIN_RECV && code <= FAULT_CUT_WIRE) ++m_inserted[code - FAULT_MAIN_RECV];
}

uint64_t Armory::InsertedCount(uint32_t code) {
  const std::lock_guard<std::mutex> lock(m_lock);
  if (code < FAULT_MAIN_RECV || code > FAULT_CUT_WIRE) return 0;
  return m_inserted[code - FAULT_MAIN_RECV];
}

}  // namespace tcl
