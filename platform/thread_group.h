// ThreadGroup: the short-lived threads of one owner, each running one body to its end. Threads
// that have finished are joined when the next one starts, the others when the group is emptied
// or goes, so that no thread outlives what it works on and none piles up.
// Thread-compatible: the owner synchronises; the bodies run on their own threads.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>

namespace platform {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Joins every thread.
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(ThreadGroup&& other) noexcept = default;
  // Joins this group's threads, then takes the other's.
  ThreadGroup& operator=(ThreadGroup&& other) noexcept;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread; false when no thread can be started.
  bool Start(std::function<void()> body);
  // Waits for every thread to end.
  void JoinAll();

 private:
  struct Member {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void JoinFinished();

  std::list<Member> m_members;
};

}  // namespace platform
