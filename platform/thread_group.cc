/*
 * Each thread marks its own list node done as its last step, and the next Start joins and erases
 * the marked nodes before adding another.
 */
#include "platform/thread_group.h"

#include <system_error>

namespace platform {

ThreadGroup& ThreadGroup::operator=(ThreadGroup&& other) noexcept {
  if (this != &other) {
    JoinAll();
    m_members = std::move(other.m_members);
  }
  return *this;
}

bool ThreadGroup::Start(std::function<void()> body) {
  JoinFinished();
  // The new thread keeps a reference to this node, so the container must not relocate its
  // elements; std::list doesn't.
  Member& member = m_members.emplace_back();
  try {
    member.thread = std::thread([&member, body = std::move(body)] {
      body();
      member.done = true;
    });
    return true;
  } catch (const std::system_error&) {
    // The node holds no running thread, and joining it later would throw.
    m_members.pop_back();
    return false;
  }
}

void ThreadGroup::JoinAll() {
  for (Member& member : m_members) member.thread.join();
  m_members.clear();
}

void ThreadGroup::JoinFinished() {
  for (auto it = m_members.begin(); it != m_members.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = m_members.erase(it);
  }
}

}  // namespace platform
