/*
 * Keeps recorded statuses in a queue that Record appends to and Find searches, each after Expire
 * has dropped the old ones. Appending in time order keeps the oldest entry at the head, so Expire
 * can stop at the first one young enough.
 */
#include "update/duplicate_memory.h"

#include <string>
#include <utility>

#include "platform/host.h"

DDuplicateMemory::DDuplicateMemory(TickSource ticks) : m_ticks(std::move(ticks)) {}

std::optional<ClStatus> DDuplicateMemory::Find(const Request& request) {
  Expire();
  for (const Entry& entry : m_list) {
    if (Matches(entry, request)) return entry.status;
  }
  return std::nullopt;
}

void DDuplicateMemory::Record(const Request& request, ClStatus status) {
  Expire();
  m_list.push_back(Entry{m_ticks(), status, request.sequence, request.command, request.requester,
                         std::string(request.nodeName)});
}

size_t DDuplicateMemory::Size() {
  Expire();
  return m_list.size();
}

// Tick differences stay right across the wrap of the 32-bit count.
void DDuplicateMemory::Expire() {
  // For example, an entry from tick 0xFFFFFF00 seen at 0x100 is 0x200, or 512 ms, old and stays.
  // One exactly 30000 ms old stays too.
  const uint32_t now = m_ticks();
  while (!m_list.empty() && now - m_list.front().tick > kMemoryMs) m_list.pop_front();
}

bool DDuplicateMemory::Matches(const Entry& entry, const Request& request) {
  return entry.sequence == request.sequence && entry.command == request.command &&
         entry.requester.Form() == request.requester.Form() &&
         platform::SameComputerName(entry.nodeName, std::string(request.nodeName));
}
