/*
 * Carries work from any thread to the main thread through a queue under a mutex and an eventfd
 * that wakes the loop. Open makes the eventfd and admits posts, Serve runs them in batches, and
 * Close refuses new ones and discards the rest. Open has to come before Serve, which otherwise
 * returns a promise that never completes.
 */
#include "diagserver/main_thread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/com/apartment.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace harrowd::main_thread {
namespace {

struct Posts {
  std::mutex mu;
  // Guarded by mu:
  bool open = false;
  std::deque<Work> waiting;
  platform::UniqueFd wake;  // an eventfd, written once for each post
};

Posts& ThePosts() {
  static Posts posts;
  return posts;
}

std::deque<Work> TakeWaiting() {
  Posts& posts = ThePosts();
  std::lock_guard lock(posts.mu);
  return std::move(posts.waiting);
}

// What the loop's service owns: the wake-up read and the place it reads into.
struct Service {
  kj::Own<kj::AsyncInputStream> wake;
  uint64_t count = 0;
};

kj::Promise<void> ServeFrom(Service& service, wire::AstObject::Client& ownAst, kj::TaskSet& tasks) {
  // The batch is taken out under the lock but run without it, so work may itself call Post; what
  // it adds runs in a later round.
  for (Work& work : TakeWaiting()) work(ownAst, tasks);
  // One read takes the eventfd's whole count: three posts before Serve run in the first round,
  // then the read yields 3 at once and the next round finds nothing.
  return service.wake->read(&service.count, sizeof service.count).then([&service, &ownAst, &tasks] {
    return ServeFrom(service, ownAst, tasks);
  });
}

}  // namespace

bool Open() {
  Posts& posts = ThePosts();
  std::lock_guard lock(posts.mu);
  posts.wake = platform::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  posts.open = static_cast<bool>(posts.wake);
  return posts.open;
}

kj::Promise<void> Serve(wire::AstObject::Client& ownAst, kj::TaskSet& tasks) {
  int fd = -1;
  {
    Posts& posts = ThePosts();
    std::lock_guard lock(posts.mu);
    if (!posts.open) return kj::NEVER_DONE;
    fd = posts.wake.Get();
  }
  auto service = kj::heap<Service>();
  service->wake = com::Apartment::Current().LowLevel().wrapInputFd(fd);
  Service& serving = *service;
  // The attached Service lives as long as the promise, since the pending read writes into its
  // count.
  return ServeFrom(serving, ownAst, tasks).attach(kj::mv(service));
}

void Close() {
  // Declared before the lock, so the discarded work is destroyed after the mutex is released and
  // its destructors may call Post.
  std::deque<Work> dropped;
  Posts& posts = ThePosts();
  std::lock_guard lock(posts.mu);
  posts.open = false;
  dropped = std::move(posts.waiting);
  posts.waiting.clear();
}

void Post(Work work) {
  Posts& posts = ThePosts();
  std::lock_guard lock(posts.mu);
  if (!posts.open) return;
  posts.waiting.push_back(kj::mv(work));
  const uint64_t one = 1;
  platform::LetGo(write(posts.wake.Get(), &one, sizeof one));
}

void PostState(int32_t state) {
  Post([state](wire::AstObject::Client& ownAst, kj::TaskSet& tasks) {
    auto request = ownAst.putStateRequest();
    request.setState(state);
    tasks.add(request.send().ignoreResult());
  });
}

}  // namespace harrowd::main_thread
