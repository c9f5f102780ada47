#include "service/wqueue.h"

#include <utility>

#include "platform/assert.h"

namespace {

// Time left until `due` at tick `now`: an item not yet due is less than a week away; an overdue
// one gives a "negative" (huge unsigned) difference and counts as 0. This holds across the wrap
// of the tick count.
uint32_t TimeLeft(uint32_t due, uint32_t now) {
  const uint32_t d = due - now;
  return d <= aWeek ? d : 0;
}

platform::Event MakeEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  if (!event) throw DWorkQueue::XResource();
  return std::move(*event);
}

}  // namespace

// Holds the queue's lock for one operation.
class DWorkQueue::Guard {
 public:
  explicit Guard(platform::RecursiveMutex& mutex) : m_mutex(mutex) {
    if (m_mutex.Lock() != platform::LockResult::kAcquired) throw XMutex();
  }
  ~Guard() {
    const bool released = m_mutex.Unlock();
    TREVEL_ASSERT(released);
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  platform::RecursiveMutex& m_mutex;
};

DWorkQueue::DWorkQueue(TickSource ticks) : m_event(MakeEvent()), m_ticks(std::move(ticks)) {}

DWorkQueue::~DWorkQueue() {
  Guard guard(m_mutex);
  // The items are deleted off the lists, so that one whose destructor queues another is caught.
  { ItemList doomed = std::move(m_readyQueue); }
  { ItemList doomed = std::move(m_waitQueue); }
  TREVEL_ASSERT(m_readyQueue.empty() && m_waitQueue.empty());
}

void DWorkQueue::Enqueue(std::unique_ptr<DWorkItem> item) {
  TREVEL_ASSERT(item != nullptr);
  Guard guard(m_mutex);
  m_readyQueue.push_back(std::move(item));
  ++m_count;
  SetEvent();
}

void DWorkQueue::EnqueueDelayed(std::unique_ptr<DWorkItem> item, uint32_t delay) {
  TREVEL_ASSERT(item != nullptr);
  TREVEL_ASSERT_F(delay < aWeek, "delay=%u", delay);
  Guard guard(m_mutex);
  const uint32_t now = m_ticks();
  item->m_due = now + delay;
  m_waitQueue.insert(FirstDueAfter(delay, now), std::move(item));
  SetEvent();
}

std::unique_ptr<DWorkItem> DWorkQueue::Dequeue() {
  Guard guard(m_mutex);
  PromoteDueItems();
  std::unique_ptr<DWorkItem> item;
  if (!m_readyQueue.empty()) {
    item = std::move(m_readyQueue.front());
    m_readyQueue.pop_front();
    --m_count;
  }
  if (m_readyQueue.empty()) {
    ResetEvent();
    m_count = 0;
  }
  return item;
}

uint32_t DWorkQueue::NextTimeout() {
  Guard guard(m_mutex);
  if (!m_readyQueue.empty()) return 0;
  if (m_waitQueue.empty()) return platform::kInfinite;
  return TimeLeft(m_waitQueue.front()->m_due, m_ticks());
}

uint32_t DWorkQueue::ReadyCount() {
  Guard guard(m_mutex);
  return m_count;
}

// Items with the same time left keep their arrival order: the new one goes after them.
DWorkQueue::ItemList::iterator DWorkQueue::FirstDueAfter(uint32_t delay, uint32_t now) {
  auto it = m_waitQueue.begin();
  while (it != m_waitQueue.end() && TimeLeft((*it)->m_due, now) <= delay) ++it;
  return it;
}

void DWorkQueue::PromoteDueItems() {
  while (!m_waitQueue.empty() && TimeLeft(m_waitQueue.front()->m_due, m_ticks()) == 0) {
    m_readyQueue.splice(m_readyQueue.end(), m_waitQueue, m_waitQueue.begin());
    ++m_count;
    SetEvent();
  }
}

void DWorkQueue::SetEvent() {
  if (!m_eventSet) m_eventSet = m_event.Set();
}

void DWorkQueue::ResetEvent() {
  if (m_eventSet) m_eventSet = !m_event.Reset();
}
