#include "platform/sync_mutex.h"

#include <cerrno>

#include "platform/assert.h"
#include "platform/sync_thread.h"
#include "platform/syscall.h"

namespace platform {

RecursiveMutex::RecursiveMutex() {
  // Robust, so that a thread ending while it holds the lock leaves it abandoned rather than held
  // for ever; glibc initialises such a mutex without allocating, so this cannot fail.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  const int rc = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  TREVEL_ASSERT_F(rc == 0, "pthread_mutex_init: %d", rc);
}

RecursiveMutex::~RecursiveMutex() {
  // A robust mutex stays on its holder's robust list: it must be free before its memory goes.
  if (Owner() == CurrentThreadId()) {
    for (uint32_t depth = Depth(); depth > 0; --depth) pthread_mutex_unlock(&m_mutex);
  }
  pthread_mutex_destroy(&m_mutex);
}

LockResult RecursiveMutex::Lock() {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc == EOWNERDEAD) {
    // The new holder takes the lock over at depth 1, as the dead holder's depth means nothing.
    pthread_mutex_consistent(&m_mutex);
    m_depth.store(1, std::memory_order_relaxed);
    m_owner.store(CurrentThreadId(), std::memory_order_relaxed);
    return LockResult::kAbandoned;
  }
  if (rc != 0) {
    errno = rc;
    NoteSysFailure(true, "pthread_mutex_lock");
    return LockResult::kFailed;
  }
  m_depth.fetch_add(1, std::memory_order_relaxed);
  m_owner.store(CurrentThreadId(), std::memory_order_relaxed);
  return LockResult::kAcquired;
}

bool RecursiveMutex::Unlock() {
  if (Owner() != CurrentThreadId() || Depth() == 0) {
    errno = EPERM;
    NoteSysFailure(true, "pthread_mutex_unlock");
    return false;
  }
  if (m_depth.fetch_sub(1, std::memory_order_relaxed) == 1) {
    m_owner.store(0, std::memory_order_relaxed);
  }
  const int rc = pthread_mutex_unlock(&m_mutex);
  errno = rc;
  return !NoteSysFailure(rc != 0, "pthread_mutex_unlock");
}

}  // namespace platform
