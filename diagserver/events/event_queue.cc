#include "diagserver/events/event_queue.h"

namespace harrowd {

void EventQueue::Append(std::unique_ptr<AstEvent> event) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(event));
}

std::unique_ptr<AstEvent> EventQueue::Remove() {
  std::lock_guard lock(mu_);
  if (events_.empty()) return nullptr;
  std::unique_ptr<AstEvent> event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool EventQueue::Empty() const {
  std::lock_guard lock(mu_);
  return events_.empty();
}

}  // namespace harrowd
