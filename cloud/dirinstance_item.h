// DDirInstanceItem: the work item of the CMCTRL_DIRINSTANCE control code. On the main loop's
// thread it advances the stored directory instance and has the engine reload its copy of the
// directory, under the directory lock; while the lock is busy it comes back every 500 ms, and once
// a stop of the service has been requested it does nothing.
// Owned by the work queue's serving thread once queued.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloud/xnodedir.h"
#include "service/wqueue.h"

class DDirInstanceItem final : public DWorkItem {
 public:
  static constexpr uint32_t kRetryDelay = 500;  // ms

  // Queues an item on `queue`, due after `delay` ms. False, with CMEV_NOMEMORY reported, when it
  // cannot be made. The three objects are the service's and outlive every queued item.
  static bool Post(DExtNodeDir& store, DWorkQueue& queue, const std::atomic<bool>& stopRequested,
                   uint32_t delay);

  DDirInstanceItem(DExtNodeDir& store, DWorkQueue& queue, const std::atomic<bool>& stopRequested)
      : m_store(store), m_queue(queue), m_stopRequested(stopRequested) {}

  void Run() override;

 private:
  DExtNodeDir& m_store;
  DWorkQueue& m_queue;
  const std::atomic<bool>& m_stopRequested;
};
