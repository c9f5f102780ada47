// Named worker threads of the service. DThdBase gives a thread object its own recursive lock and
// the start, stop and kill operations; DSuspThdBase threads exist, suspended, from construction
// until Start resumes them; DOnDemandThdBase threads are created by Start and close their own
// handle when their body returns.
// Safe for concurrent use: the handle, id and exit mode are guarded by the object's lock.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>

#include "platform/sync.h"
#include "platform/sync_mutex.h"
#include "platform/sync_thread.h"
#include "service/status_type.h"

// What a thread does with its own object when its body returns.
enum : uint32_t {
  EXIT_NOTHING = 0,  // the owner closes the handle (Kill or the destructor)
  EXIT_DELETE = 1,   // the thread deletes the object
  EXIT_CLOSE = 2,    // the thread closes the handle and clears the handle and id
};

// A thread is never killed: Kill cancels a thread that is still suspended, asks a running one to
// give up its blocking wait through CancelBlockingWait, and waits for it to end.
//
// The base destructor runs after the derived part is gone, while the thread's body (Run) belongs
// to that part: a derived class whose thread may still run must stop it (Stop, then Kill) in its
// own destructor. What the base destructor can still end safely is a thread that never ran
// (suspended) or has already returned from its body.
class DThdBase {
 public:
  struct XResource : std::exception {
    const char* what() const noexcept override { return "DThdBase::XResource"; }
  };
  struct XMutex : std::exception {
    const char* what() const noexcept override { return "DThdBase::XMutex"; }
  };

  static constexpr size_t kMaxNameLength = 11;

  // `name` is cut to kMaxNameLength characters; `priority` 0 leaves the default.
  DThdBase(std::string_view name, int priority);
  virtual ~DThdBase();
  DThdBase(const DThdBase&) = delete;
  DThdBase& operator=(const DThdBase&) = delete;

  // The thread body; returns the status that becomes the thread's exit code, which must not be
  // platform::kStillActive.
  virtual ClStatus Run() = 0;
  // Makes the thread run (resumes or creates it); true on success.
  virtual bool Start() = 0;
  // Asks the thread to end.
  virtual void Stop() = 0;

  // The object's lock, recursive for the holding thread. Throw XMutex when it cannot be taken
  // (or was abandoned) or released.
  void Lock();
  void Unlock();

  // True while a thread exists and has not ended (a suspended thread counts).
  bool IsRunning();
  // Ends the thread as the class comment says, then closes the handle. From the thread itself it
  // only closes the handle.
  // REQUIRES: the caller holds the object's lock only if it is the object's own thread.
  void Kill();

  const char* Name() const { return m_name; }
  // 0 while no thread exists.
  uint32_t ThreadId();
  // A copy of the handle to wait on; it stays valid while held even after the thread closed its
  // own. Null while no thread exists.
  platform::ThreadHandle Handle();

 protected:
  // Creates the thread unless one exists (-1, nothing changed); 0 when it cannot be created, 1
  // when it was.
  int StartThread(platform::ThreadStart start, uint32_t exitMode);
  // Starts a thread with EXIT_DELETE that owns `thread` from now on; the result as StartThread.
  // When no thread could be made, the object is deleted here.
  static int StartOwnedByThread(std::unique_ptr<DThdBase> thread);

  // Called by Kill while the thread runs: a derived class whose body blocks in a wait that can be
  // cancelled cancels it here, so that the body returns.
  virtual void CancelBlockingWait() {}

  // An event for a derived thread class; throws XResource when none can be made.
  static platform::Event MakeEvent(platform::ResetMode mode);

 private:
  static uint32_t Entry(DThdBase* thread);
  void EndThread(platform::ThreadHandle& thread);
  // REQUIRES: m_mtx held.
  void CloseHandle();

  char m_name[kMaxNameLength + 1];
  // Guarded by m_mtx:
  platform::ThreadHandle m_handle;
  uint32_t m_threadId = 0;
  uint32_t m_exitMode = EXIT_NOTHING;

  platform::RecursiveMutex m_mtx;  // knows its owner thread and depth
  const int m_priority;
};

// A thread that exists, suspended, as soon as the object is built (exit mode EXIT_NOTHING).
// IsRunning() is false after construction when the thread could not be created.
class DSuspThdBase : public DThdBase {
 public:
  // Resumes the thread; true when this call let it run (its previous suspend count was 1).
  bool Start() override;

 protected:
  DSuspThdBase(std::string_view name, int priority);
};

// A thread created by Start (exit mode EXIT_CLOSE).
class DOnDemandThdBase : public DThdBase {
 public:
  // True when the thread was created or already runs.
  bool Start() override;

 protected:
  using DThdBase::DThdBase;
};
