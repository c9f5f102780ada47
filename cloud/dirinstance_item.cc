#include "cloud/dirinstance_item.h"

#include <memory>
#include <new>

#include "service/eventlog.h"
#include "service/events.h"

bool DDirInstanceItem::Post(DExtNodeDir& store, DWorkQueue& queue, const std::atomic<bool>& stopRequested,
                            uint32_t delay) {
  std::unique_ptr<DDirInstanceItem> item;
  try {
    item = std::make_unique<DDirInstanceItem>(store, queue, stopRequested);
  } catch (const std::bad_alloc&) {
    g_eventLog.Report(CMEV_NOMEMORY);
    return false;
  }
  if (delay == 0) {
    queue.Enqueue(std::move(item));
  } else {
    queue.EnqueueDelayed(std::move(item), delay);
  }
  return true;
}

// The lock is never waited for on the main loop's thread: a busy lock means another activity
// changes the directory, and the item tries again after it.
void DDirInstanceItem::Run() {
  if (m_stopRequested.load()) return;
  if (!m_store.TryLock()) {
    // A retry that cannot be queued has been reported by Post.
    static_cast<void>(Post(m_store, m_queue, m_stopRequested, kRetryDelay));
    return;
  }
  // A control code has no one to answer: the engine interface reports a refused reload, and a
  // non-anchor has no instance of its own to advance.
  IgnoreStatus(m_store.ResyncEngine(true));
  m_store.Unlock();
}
