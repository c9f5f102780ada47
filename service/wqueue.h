// The timed work queue: items that are due run first in first out; delayed items wait, ordered by
// due time, until the serving loop dequeues them. The queue has no thread of its own: its loop
// waits on ReadyEvent() with the time-out NextTimeout(), then calls Dequeue until it returns
// null, running and deleting each item.
// Safe for concurrent use: producers on any thread, one serving loop.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>

#include "platform/sync.h"
#include "platform/sync_clock.h"
#include "platform/sync_mutex.h"

// Every delay is below a week (in ms): that bound is what makes due times comparable across the
// wrap of the 32-bit tick count.
inline constexpr uint32_t aWeek = 7u * 24 * 3600 * 1000;

// One piece of work; the queue owns it from Enqueue until Dequeue hands it to the serving loop.
class DWorkItem {
 public:
  virtual ~DWorkItem() = default;
  virtual void Run() = 0;

 private:
  friend class DWorkQueue;
  uint32_t m_due = 0;  // tick count at which the item is due
};

class DWorkQueue {
 public:
  struct XResource : std::exception {
    const char* what() const noexcept override { return "DWorkQueue::XResource"; }
  };
  struct XMutex : std::exception {
    const char* what() const noexcept override { return "DWorkQueue::XMutex"; }
  };

  using TickSource = std::function<uint32_t()>;

  // `ticks` gives the tick count (tests pass their own clock). Throws XResource when the event
  // cannot be made.
  explicit DWorkQueue(TickSource ticks = platform::TickCount);
  // Deletes the items still queued.
  ~DWorkQueue();
  DWorkQueue(const DWorkQueue&) = delete;
  DWorkQueue& operator=(const DWorkQueue&) = delete;

  // Every operation throws XMutex when the queue's lock cannot be taken.
  void Enqueue(std::unique_ptr<DWorkItem> item);
  // REQUIRES: delay < aWeek.
  void EnqueueDelayed(std::unique_ptr<DWorkItem> item, uint32_t delay);
  // The next due item, or null.
  std::unique_ptr<DWorkItem> Dequeue();
  // How long the serving loop may wait: 0 when an item is ready, platform::kInfinite when the
  // queue is empty, else the time left of the earliest delayed item.
  uint32_t NextTimeout();

  // Manual-reset: set whenever an item is added or becomes due, reset when the ready list is
  // empty. Only the queue sets and resets it.
  platform::Waitable& ReadyEvent() { return m_event; }
  // Items on the ready list.
  uint32_t ReadyCount();

 private:
  using ItemList = std::list<std::unique_ptr<DWorkItem>>;
  class Guard;

  // REQUIRES for both: m_mutex held.
  ItemList::iterator FirstDueAfter(uint32_t delay, uint32_t now);
  void PromoteDueItems();
  void SetEvent();
  void ResetEvent();

  // Guarded by m_mutex:
  ItemList m_readyQueue;  // due items, first in first out
  ItemList m_waitQueue;   // delayed items, earliest due first
  uint32_t m_count = 0;   // items on m_readyQueue
  bool m_eventSet = false;  // what m_event holds: setting it again would be a wasted system call

  platform::RecursiveMutex m_mutex;
  platform::Event m_event;
  const TickSource m_ticks;
};
