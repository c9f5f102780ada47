// The main thread's posts: dropped before the thread is opened to them and after it closed them,
// kept in between until its loop serves them, then run there in the order they were posted.
#include "diagserver/main_thread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/apartment.h"

namespace harrowd {
namespace {

class IgnoreErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}
};

// Posts from a thread of its own, as the subsystems do.
void PostFromAnotherThread(main_thread::Work work) {
  std::thread poster([&work] { main_thread::Post(kj::mv(work)); });
  poster.join();
}

main_thread::Work Record(std::vector<int>* ran, int n) {
  return [ran, n](wire::AstObject::Client&, kj::TaskSet&) { ran->push_back(n); };
}

TEST(MainThreadTest, PostsWaitForTheLoopBetweenOpenAndCloseAndAreDroppedOutside) {
  com::Apartment& apartment = com::Apartment::Current();
  std::vector<int> ran;
  PostFromAnotherThread(Record(&ran, 1));
  ASSERT_TRUE(main_thread::Open());
  PostFromAnotherThread(Record(&ran, 2));
  PostFromAnotherThread(Record(&ran, 3));
  apartment.WaitScope().poll();
  EXPECT_TRUE(ran.empty()) << "a post ran before the loop served posts";

  IgnoreErrors ignore;
  kj::TaskSet tasks(ignore);
  wire::AstObject::Client ast(nullptr);
  const kj::Promise<void> serving = main_thread::Serve(ast, tasks);
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
  auto fourth = kj::newPromiseAndFulfiller<void>();
  PostFromAnotherThread([&ran, &fourth](wire::AstObject::Client&, kj::TaskSet&) {
    ran.push_back(4);
    fourth.fulfiller->fulfill();
  });
  fourth.promise.wait(apartment.WaitScope());
  EXPECT_EQ(ran, (std::vector<int>{2, 3, 4}));

  main_thread::Close();
  PostFromAnotherThread(Record(&ran, 5));
  apartment.WaitScope().poll();
  EXPECT_EQ(ran, (std::vector<int>{2, 3, 4}));
}

}  // namespace
}  // namespace harrowd
