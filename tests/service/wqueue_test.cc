#include "service/wqueue.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fd_limit.h"

namespace {

using platform::WaitStatus;

// Appends its name to a log when run; counts its own deletion.
class NamedItem final : public DWorkItem {
 public:
  NamedItem(std::string name, std::vector<std::string>& log, int* deleted = nullptr)
      : m_name(std::move(name)), m_log(log), m_deleted(deleted) {}
  ~NamedItem() override {
    if (m_deleted) ++*m_deleted;
  }
  void Run() override { m_log.push_back(m_name); }

 private:
  std::string m_name;
  std::vector<std::string>& m_log;
  int* m_deleted;
};

// A queue on a clock the test moves by hand.
class WorkQueueTest : public testing::Test {
 protected:
  void Add(const std::string& name) { m_queue.Enqueue(std::make_unique<NamedItem>(name, m_log)); }
  void AddDelayed(const std::string& name, uint32_t delay) {
    m_queue.EnqueueDelayed(std::make_unique<NamedItem>(name, m_log), delay);
  }
  // What the serving loop does after its wait: dequeue and run until nothing is due.
  std::vector<std::string> Drain() {
    m_log.clear();
    while (std::unique_ptr<DWorkItem> item = m_queue.Dequeue()) item->Run();
    return m_log;
  }
  bool EventSet() { return platform::Wait(m_queue.ReadyEvent(), 0) == WaitStatus::kSignalled; }

  using Names = std::vector<std::string>;
  uint32_t m_now = 1000;
  std::vector<std::string> m_log;
  DWorkQueue m_queue{[this] { return m_now; }};
};

TEST_F(WorkQueueTest, ReadyItemsRunFirstInFirstOut) {
  Add("a");
  Add("b");
  Add("c");
  EXPECT_EQ(m_queue.ReadyCount(), 3u);
  EXPECT_TRUE(EventSet());
  EXPECT_EQ(Drain(), (Names{"a", "b", "c"}));
  EXPECT_EQ(m_queue.ReadyCount(), 0u);
  EXPECT_FALSE(EventSet());
}

TEST_F(WorkQueueTest, DequeueOnAnEmptyQueueReturnsNullAndLeavesTheEventReset) {
  EXPECT_EQ(m_queue.Dequeue(), nullptr);
  EXPECT_FALSE(EventSet());
  EXPECT_EQ(m_queue.ReadyCount(), 0u);
  // A delayed item wakes the loop so that it takes the new time-out; the empty dequeue that
  // follows resets the event again.
  AddDelayed("later", 500);
  EXPECT_TRUE(EventSet());
  EXPECT_EQ(m_queue.Dequeue(), nullptr);
  EXPECT_FALSE(EventSet());
  EXPECT_EQ(m_queue.ReadyCount(), 0u);
}

TEST_F(WorkQueueTest, DelayedItemRunsNeitherBeforeNorAfterItsDelay) {
  AddDelayed("d", 250);
  m_now += 249;
  EXPECT_TRUE(Drain().empty());
  m_now += 1;
  EXPECT_EQ(Drain(), Names{"d"});
}

TEST_F(WorkQueueTest, DueItemsJoinTheReadyListBehindItemsAlreadyReady) {
  AddDelayed("late", 10);
  Add("now");
  m_now += 10;
  EXPECT_EQ(Drain(), (Names{"now", "late"}));
}

TEST_F(WorkQueueTest, DelayedItemsRunInDueOrderAndEqualDelaysKeepArrivalOrder) {
  AddDelayed("d300", 300);
  AddDelayed("d100-first", 100);
  AddDelayed("d200", 200);
  AddDelayed("d100-second", 100);
  AddDelayed("d0", 0);
  m_now += 50;
  AddDelayed("d50-at-50", 50);  // the same time left as d100-first: queued after it
  m_now += 1000;
  EXPECT_EQ(Drain(), (Names{"d0", "d100-first", "d100-second", "d50-at-50", "d200", "d300"}));
}

TEST_F(WorkQueueTest, PromotionStopsAtTheFirstItemNotYetDue) {
  AddDelayed("a", 10);
  AddDelayed("b", 20);
  AddDelayed("c", 30);
  m_now += 20;
  EXPECT_EQ(Drain(), (Names{"a", "b"}));
  EXPECT_EQ(m_queue.NextTimeout(), 10u);
}

// Due ticks that lie beyond a wrap of the 32-bit tick count: a plain comparison of due and now
// would run such an item at once or never.
TEST_F(WorkQueueTest, WrapOfTheTickCountNeitherRunsEarlyNorHoldsBack) {
  struct Case {
    uint32_t start;
    uint32_t delay;
  };
  const Case cases[] = {
      {0xFFFFFFF0u, 0x20},              // due just after the wrap
      {0xFFFFFFFFu, 1},                 // due at 0
      {0xFFFFFFFFu - 1000, aWeek - 1},  // the longest delay across the wrap
      {0u - aWeek, aWeek - 1},          // due at the last tick before the wrap
      {0x7FFFFFFFu, aWeek - 1},         // across the sign bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start=" << c.start << " delay=" << c.delay);
    m_now = c.start;
    AddDelayed("x", c.delay);
    m_now = c.start + c.delay - 1;
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(m_queue.NextTimeout(), 1u);
    m_now = c.start + c.delay;
    EXPECT_EQ(Drain(), Names{"x"});
  }
}

TEST_F(WorkQueueTest, ItemsBeforeAndAfterTheWrapKeepTheirDueOrder) {
  m_now = 0xFFFFFF00u;
  AddDelayed("after-wrap", 0x200);
  AddDelayed("before-wrap", 0x10);
  m_now = 0xFFFFFF10u;
  EXPECT_EQ(Drain(), Names{"before-wrap"});
  m_now = 0xFFu;
  EXPECT_TRUE(Drain().empty());
  m_now = 0x100u;
  EXPECT_EQ(Drain(), Names{"after-wrap"});
}

TEST_F(WorkQueueTest, NextTimeoutFollowsTheQueue) {
  EXPECT_EQ(m_queue.NextTimeout(), platform::kInfinite);
  AddDelayed("d", 400);
  EXPECT_EQ(m_queue.NextTimeout(), 400u);
  m_now += 150;
  EXPECT_EQ(m_queue.NextTimeout(), 250u);
  m_now += 250;
  EXPECT_EQ(m_queue.NextTimeout(), 0u);
  m_now += 5000;  // overdue counts as due, not as far in the future
  EXPECT_EQ(m_queue.NextTimeout(), 0u);
  Add("r");
  EXPECT_EQ(m_queue.NextTimeout(), 0u);
  Drain();
  EXPECT_EQ(m_queue.NextTimeout(), platform::kInfinite);
}

TEST_F(WorkQueueTest, OnlyReadyItemsGiveTimeoutZero) {
  Add("r");
  EXPECT_EQ(m_queue.NextTimeout(), 0u);
}

TEST_F(WorkQueueTest, LongestDelayIsAcceptedAndAWeekIsAProgramError) {
  AddDelayed("longest", aWeek - 1);
  EXPECT_EQ(m_queue.NextTimeout(), aWeek - 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(AddDelayed("too-long", aWeek), "delay < aWeek");
}

TEST(WorkQueueLifeTest, DestructorDeletesEveryQueuedItem) {
  std::vector<std::string> log;
  int deleted = 0;
  {
    DWorkQueue queue;
    queue.Enqueue(std::make_unique<NamedItem>("ready", log, &deleted));
    queue.EnqueueDelayed(std::make_unique<NamedItem>("waiting", log, &deleted), 60'000);
  }
  EXPECT_EQ(deleted, 2);
  EXPECT_TRUE(log.empty());
}

TEST(WorkQueueLifeTest, ConstructionWithoutAnEventThrowsXResource) {
  auto construct = [] {
    testsupport::NoNewFds noFds;
    DWorkQueue queue;
  };
  EXPECT_THROW(construct(), DWorkQueue::XResource);
}

// Producers on several threads, one serving loop on the real clock, as the main loop uses it.
TEST(WorkQueueLifeTest, ServingLoopRunsEveryItemFromConcurrentProducersOnce) {
  constexpr int kProducers = 3;
  constexpr int kItemsEach = 200;
  DWorkQueue queue;
  std::atomic<int> ran{0};
  class Counting final : public DWorkItem {
   public:
    explicit Counting(std::atomic<int>& ran) : m_ran(ran) {}
    void Run() override { ++m_ran; }

   private:
    std::atomic<int>& m_ran;
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItemsEach; ++i) {
        if ((i + p) % 2) {
          queue.Enqueue(std::make_unique<Counting>(ran));
        } else {
          queue.EnqueueDelayed(std::make_unique<Counting>(ran), i % 5);
        }
      }
    });
  }
  const uint32_t start = platform::TickCount();
  while (ran.load() < kProducers * kItemsEach && platform::TickCount() - start < 60'000) {
    platform::Wait(queue.ReadyEvent(), std::min<uint32_t>(queue.NextTimeout(), 60'000));
    while (std::unique_ptr<DWorkItem> item = queue.Dequeue()) item->Run();
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(ran.load(), kProducers * kItemsEach);
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.NextTimeout(), platform::kInfinite);
}

}  // namespace
