// The queue between the event reader and the processing thread: first in, first out, every
// operation under the queue's own mutex. Events are never lost between the two threads: only the
// processing thread takes them off.
// Safe for concurrent use.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "diagserver/report/ast_event.h"

namespace harrowd {

class EventQueue {
 public:
  void Append(std::unique_ptr<AstEvent> event);
  // The oldest event, or null when the queue is empty.
  std::unique_ptr<AstEvent> Remove();
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::unique_ptr<AstEvent>> events_;  // guarded by mu_
};

}  // namespace harrowd
