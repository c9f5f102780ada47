/*
 * Runs an object's Run on a platform thread and keeps its handle, id and exit mode under m_mtx.
 * StartThread creates the thread, whose body is Entry; after Run, the exit mode decides whether
 * Entry keeps the handle, closes it or deletes the object. Kill ends the thread from outside and
 * waits for it. The two derived classes differ in starting: one creates its thread suspended, the
 * other starts it on demand.
 */
#include "service/uthreads.h"

#include <algorithm>
#include <cstring>

#include "platform/assert.h"

DThdBase::DThdBase(std::string_view name, int priority) : m_priority(priority) {
  const size_t length = std::min(name.size(), kMaxNameLength);
  std::memcpy(m_name, name.data(), length);
  m_name[length] = '\0';
}

DThdBase::~DThdBase() { Kill(); }

void DThdBase::Lock() {
  if (m_mtx.Lock() != platform::LockResult::kAcquired) throw XMutex();
}

void DThdBase::Unlock() {
  TREVEL_ASSERT_F(m_mtx.Owner() == platform::CurrentThreadId(), "thread %s: owner=%u caller=%u",
                  m_name, m_mtx.Owner(), platform::CurrentThreadId());
  TREVEL_ASSERT_F(m_mtx.Depth() > 0, "thread %s", m_name);
  if (!m_mtx.Unlock()) throw XMutex();
}

int DThdBase::StartThread(platform::ThreadStart start, uint32_t exitMode) {
  // Held until handle and id are stored, so that even a thread that finishes at once cannot close
  // the handle or delete the object before then.
  Lock();
  int result = -1;
  // A handle still held gives -1, even if its thread has ended.
  if (!m_handle) {
    m_exitMode = exitMode;
    const platform::ThreadOptions options{m_name, start, m_priority};
    m_handle = platform::ThreadHandle::Create(options, [this] { return Entry(this); });
    if (m_handle) {
      m_threadId = m_handle.ThreadId();
      result = 1;
    } else {
      m_exitMode = EXIT_NOTHING;
      result = 0;
    }
  }
  Unlock();
  return result;
}

int DThdBase::StartOwnedByThread(std::unique_ptr<DThdBase> thread) {
  const int result = thread->StartThread(platform::ThreadStart::kRunning, EXIT_DELETE);
  // Only the pointer is given up here: the object may already be gone on its own thread.
  if (result == 1) static_cast<void>(thread.release());
  return result;
}

bool DThdBase::IsRunning() {
  Lock();
  const bool running = m_handle && m_handle.ExitCode() == platform::kStillActive;
  Unlock();
  return running;
}

void DThdBase::Kill() {
  platform::ThreadHandle thread = Handle();
  if (thread && thread.ThreadId() != platform::CurrentThreadId()) {
    // The thread takes this lock on its way out, so waiting for it while holding the lock would
    // never end.
    TREVEL_ASSERT_F(m_mtx.Owner() != platform::CurrentThreadId(), "thread %s", m_name);
    EndThread(thread);
  }
  Lock();
  // While this waited, the thread may have closed its own handle and another start stored a new
  // one, which must not be closed here.
  if (m_handle == thread) CloseHandle();
  Unlock();
}

void DThdBase::EndThread(platform::ThreadHandle& thread) {
  if (!thread.CancelSuspended() && thread.ExitCode() == platform::kStillActive) {
    CancelBlockingWait();
  }
  // The wait has no limit, so Kill returns only once the thread has ended.
  const platform::WaitStatus ended = thread.Wait(platform::kInfinite);
  TREVEL_ASSERT_F(ended == platform::WaitStatus::kSignalled, "thread %s: wait status %d", m_name,
                  static_cast<int>(ended));
}

uint32_t DThdBase::ThreadId() {
  Lock();
  const uint32_t id = m_threadId;
  Unlock();
  return id;
}

platform::ThreadHandle DThdBase::Handle() {
  Lock();
  platform::ThreadHandle handle = m_handle;
  Unlock();
  return handle;
}

platform::Event DThdBase::MakeEvent(platform::ResetMode mode) {
  std::optional<platform::Event> event = platform::Event::Create(mode);
  if (!event) throw XResource();
  return std::move(*event);
}

// Called with the lock held. An empty handle is what lets StartThread create a thread again.
void DThdBase::CloseHandle() {
  m_handle = platform::ThreadHandle();
  m_threadId = 0;
}

uint32_t DThdBase::Entry(DThdBase* thread) {
  const uint32_t status = thread->Run().Code();
  // A finished thread with this exit code would look as if it were still running.
  TREVEL_ASSERT_F(status != platform::kStillActive, "thread %s", thread->m_name);
  // Run may return with the lock held; taking it again would leave it locked after the single
  // Unlock below.
  if (thread->m_mtx.Owner() != platform::CurrentThreadId()) thread->Lock();
  // Deletion runs Kill on this same thread: the matching id skips the wait, and the lock is taken
  // again while already held.
  if (thread->m_exitMode == EXIT_DELETE) {
    // The lock goes with the object.
    std::unique_ptr<DThdBase> owned(thread);
    return status;
  }
  if (thread->m_exitMode == EXIT_CLOSE) thread->CloseHandle();
  thread->Unlock();
  return status;
}

DSuspThdBase::DSuspThdBase(std::string_view name, int priority) : DThdBase(name, priority) {
  // Suspended, because derived constructors have not run yet. A failed creation shows later, when
  // Start returns false.
  StartThread(platform::ThreadStart::kSuspended, EXIT_NOTHING);
}

bool DSuspThdBase::Start() {
  platform::ThreadHandle thread = Handle();
  return thread && thread.Resume() == 1;
}

bool DOnDemandThdBase::Start() {
  // Only 0, a failed creation, is false; -1, a handle already held, counts as started.
  return StartThread(platform::ThreadStart::kRunning, EXIT_CLOSE) != 0;
}
