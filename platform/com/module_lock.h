// The live objects and server locks of a process that serves objects, counted together: when the
// count comes back to zero a local server may end. Every served object holds an ObjectLock for
// its life; a client's server lock holds one for as long as it is held. Work the server does of
// its own accord (a report on an event, a check at its start) holds an OwnWorkLock meanwhile, so
// that the objects it makes and releases never bring the count to zero: a local server is ended
// by its clients, not by its own work. The release of such a share ends the server only when a
// client has been served (its last client left while the work ran).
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
  // A client made an object or took a server lock.
  void NoteClient() { clientServed_.store(true); }
  // The release of a share of the server's own work: it runs the action when it brings the count
  // to zero only once a client has been served.
  void UnlockOwn();

 private:
  void RunAction();

  std::atomic<long> count_{0};
  std::atomic<bool> clientServed_{false};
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

// One share of the process's count for the server's own work, for as long as it lives.
class OwnWorkLock {
 public:
  OwnWorkLock() { ModuleLock::Process().Lock(); }
  ~OwnWorkLock() { ModuleLock::Process().UnlockOwn(); }
  OwnWorkLock(const OwnWorkLock&) = delete;
  OwnWorkLock& operator=(const OwnWorkLock&) = delete;
};

}  // namespace com
