// The live objects and server locks of a process that serves objects, counted together: when the
// count comes back to zero a local server may end. Every served object holds an ObjectLock for
// its life; a client's server lock holds one for as long as it is held.
// Safe for concurrent use.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace com {

class ModuleLock {
 public:
  static ModuleLock& Process();

  void Lock();
  // The release that brings the count to zero runs the action set by OnLastRelease, if any.
  void Unlock();
  long Count() const { return count_.load(); }
  // What to do each time the count comes back to zero; empty to do nothing (a service, which
  // ends only when it is stopped).
  void OnLastRelease(std::function<void()> action);

 private:
  std::atomic<long> count_{0};
  std::mutex mu_;
  // Guarded by mu_:
  std::function<void()> onLastRelease_;
};

// One share of the process's count, for as long as it lives.
class ObjectLock {
 public:
  ObjectLock() { ModuleLock::Process().Lock(); }
  ~ObjectLock() { ModuleLock::Process().Unlock(); }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;
};

}  // namespace com
