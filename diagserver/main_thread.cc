#include "diagserver/main_thread.h"

#include <mutex>

namespace harrowd::main_thread {
namespace {

std::mutex mainMu;
kj::Own<const kj::Executor> mainExecutor;  // guarded by mainMu
wire::AstObject::Client* ownAst = nullptr;  // main thread only
kj::TaskSet* mainTasks = nullptr;           // main thread only

}  // namespace

void Publish(wire::AstObject::Client& ast, kj::TaskSet& tasks) {
  {
    std::lock_guard lock(mainMu);
    mainExecutor = kj::getCurrentThreadExecutor().addRef();
  }
  ownAst = &ast;
  mainTasks = &tasks;
}

void StopTaking() {
  std::lock_guard lock(mainMu);
  mainExecutor = nullptr;
}

void Forget() {
  ownAst = nullptr;
  mainTasks = nullptr;
}

void Post(kj::Function<void(kj::TaskSet&)> task) {
  kj::Own<const kj::Executor> executor;
  {
    std::lock_guard lock(mainMu);
    if (mainExecutor.get() == nullptr) return;
    executor = mainExecutor->addRef();
  }
  static_cast<void>(kj::runCatchingExceptions([&] {
    executor->executeSync([&task] {
      if (ownAst != nullptr) task(*mainTasks);
    });
  }));
}

void PostState(int32_t state) {
  Post([state](kj::TaskSet& tasks) {
    auto request = ownAst->putStateRequest();
    request.setState(state);
    tasks.add(request.send().ignoreResult());
  });
}

}  // namespace harrowd::main_thread
