#include "diagserver/events/worker_thread.h"

#include <array>

namespace harrowd {

std::unique_ptr<WorkerThread> WorkerThread::Create() {
  std::optional<platform::Event> work = platform::Event::Create(platform::ResetMode::kAuto);
  std::optional<platform::Event> stop = platform::Event::Create(platform::ResetMode::kAuto);
  if (!work || !stop) return nullptr;
  return std::make_unique<WorkerThread>(std::move(*work), std::move(*stop));
}

WorkerThread::WorkerThread(platform::Event work, platform::Event stop)
    : work_(std::move(work)), stop_(std::move(stop)) {}

WorkerThread::~WorkerThread() { Stop(); }

void WorkerThread::Start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }

void WorkerThread::Stop() {
  if (!thread_.joinable()) return;
  stop_.Set();
  thread_.join();
}

bool WorkerThread::WaitForWork(platform::Waitable& work) {
  std::array<platform::Waitable*, 2> objects{&stop_, &work};
  const platform::WaitResult result = platform::WaitAny(objects, platform::kInfinite);
  return result.status == platform::WaitStatus::kSignalled && result.index == 1;
}

}  // namespace harrowd
