#include "platform/sync_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/assert.h"
#include "platform/syscall.h"

namespace platform {

struct ThreadHandle::State {
  State(Event endEvent, uint32_t initialSuspendCount)
      : ended(std::move(endEvent)), suspendCount(initialSuspendCount) {}

  // Called by the new thread: publishes its id, then waits while suspended. False when the thread
  // was cancelled before it ran.
  bool PublishIdAndAwaitResume(uint32_t id) {
    std::unique_lock lock(mutex);
    threadId = id;
    changed.notify_all();
    changed.wait(lock, [this] { return suspendCount == 0 || cancelled; });
    return !cancelled;
  }

  uint32_t AwaitThreadId() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return threadId != 0; });
    return threadId;
  }

  void Finish(uint32_t code) {
    exitCode.store(code, std::memory_order_release);
    ended.Set();
  }

  Event ended;  // manual-reset: set once the thread has ended
  std::atomic<uint32_t> exitCode{kStillActive};
  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex:
  uint32_t threadId = 0;
  uint32_t suspendCount;
  bool cancelled = false;
};

namespace {

// Relative priority to a nice value: each step is five nice levels from the nice the thread
// inherited from its creator.
void ApplyPriority(int priority) {
  if (priority == 0) return;
  const id_t self = CurrentThreadId();
  const int nice = std::clamp(::getpriority(PRIO_PROCESS, self) - 5 * priority, -20, 19);
  NoteSysFailure(::setpriority(PRIO_PROCESS, self, nice) != 0, "setpriority");
}

void ThreadMain(const std::shared_ptr<ThreadHandle::State>& state, const std::string& name,
                int priority, const std::function<uint32_t()>& body) {
  pthread_setname_np(pthread_self(), name.c_str());
  ApplyPriority(priority);
  const bool run = state->PublishIdAndAwaitResume(CurrentThreadId());
  const uint32_t code = run ? body() : kErrorCancelled;
  TREVEL_ASSERT_F(code != kStillActive, "thread %s", name.c_str());
  state->Finish(code);
}

}  // namespace

namespace {

// gettid is a system call, and every lock and unlock asks for the id: each thread keeps its own.
// A forked child's only thread has a new id, so the child forgets the copied one.
thread_local uint32_t t_threadId = 0;

void ForgetThreadIdInChild() { t_threadId = 0; }

const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);

}  // namespace

uint32_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(::gettid());
  return t_threadId;
}

ThreadHandle ThreadHandle::Create(const ThreadOptions& options, std::function<uint32_t()> body) {
  std::optional<Event> ended = Event::Create(ResetMode::kManual);
  if (!ended) return ThreadHandle();
  const uint32_t suspendCount = options.start == ThreadStart::kSuspended ? 1 : 0;
  auto state = std::make_shared<State>(std::move(*ended), suspendCount);
  std::string name(options.name.substr(0, 15));
  try {
    std::thread(ThreadMain, state, std::move(name), options.priority, std::move(body)).detach();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    NoteSysFailure(true, "pthread_create");
    return ThreadHandle();
  }
  state->AwaitThreadId();
  return ThreadHandle(std::move(state));
}

uint32_t ThreadHandle::ThreadId() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->threadId;
}

uint32_t ThreadHandle::ExitCode() const {
  return m_state->exitCode.load(std::memory_order_acquire);
}

uint32_t ThreadHandle::Resume() {
  std::lock_guard lock(m_state->mutex);
  const uint32_t previous = m_state->suspendCount;
  if (previous > 0 && --m_state->suspendCount == 0) m_state->changed.notify_all();
  return previous;
}

bool ThreadHandle::CancelSuspended() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->suspendCount == 0 || m_state->cancelled) return false;
  m_state->cancelled = true;
  m_state->changed.notify_all();
  return true;
}

// The thread's end is signalled after its exit code was stored: reading the code makes everything
// the thread did visible to the waiter.
bool ThreadHandle::TryTake() { return ExitCode() != kStillActive; }

int ThreadHandle::PollFd() const { return m_state ? m_state->ended.PollFd() : -1; }

}  // namespace platform
