/*
 * Counts the shares of the process's one lock in an atomic and runs the stored action when a
 * release brings the count to zero, for UnlockOwn only after NoteClient was called.
 */
#include "platform/com/module_lock.h"

#include "platform/assert.h"

namespace com {

ModuleLock& ModuleLock::Process() {
  static ModuleLock lock;
  return lock;
}

void ModuleLock::Lock() { count_.fetch_add(1); }

void ModuleLock::Unlock() {
  const long before = count_.fetch_sub(1);
  TREVEL_ASSERT_F(before > 0, "released %ld locks", 1 - before);
  if (before == 1) RunAction();
}

void ModuleLock::UnlockOwn() {
  const long before = count_.fetch_sub(1);
  TREVEL_ASSERT_F(before > 0, "released %ld locks", 1 - before);
  if (before == 1 && clientServed_.load()) RunAction();
}

void ModuleLock::RunAction() {
  std::function<void()> action;
  {
    // Copied out so that the action runs without mu_ and may itself call OnLastRelease.
    std::lock_guard lock(mu_);
    action = onLastRelease_;
  }
  if (action) action();
}

void ModuleLock::OnLastRelease(std::function<void()> action) {
  std::lock_guard lock(mu_);
  onLastRelease_ = std::move(action);
}

}  // namespace com
