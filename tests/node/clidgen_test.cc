// The permanent identifier generator with a hand-driven clock and adapter list: stamps follow
// the counter within one period of the time's high word and the clock after it, the adapter is
// queried until it is found and then kept, and concurrent callers never share a stamp.
#include "node/clidgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr platform::HwAddr kAdapter = {0x00, 0xa0, 0xc9, 0x11, 0x22, 0x33};
constexpr uint64_t kPeriod = 1ull << 32;  // one step of the time's high word

class ClidGenTest : public ::testing::Test {
 protected:
  // Both callbacks read the fixture's fields at call time, so a test can move the clock or swap
  // the adapter after the generator is built. They capture this, so the generator must not outlive
  // the fixture.
  DClidGenSubs MakeGenerator() {
    return DClidGenSubs([this] { return m_now; },
                        [this]() -> std::optional<platform::HwAddr> {
                          ++m_queries;
                          return m_adapter;
                        });
  }
  DPermaClid Generate(DClidGenSubs& gen) {
    DPermaClid id;
    EXPECT_TRUE(gen.Generate(&id));
    return id;
  }

  uint64_t m_now = 0x01D2000012340000;
  std::optional<platform::HwAddr> m_adapter = kAdapter;
  int m_queries = 0;
};

TEST_F(ClidGenTest, StampsCountWithinAPeriodAndFollowTheClockAfter) {
  DClidGenSubs gen = MakeGenerator();
  // The stamp is the low 16 bits of the time's high word. Here that word is 0x01D20000, so the
  // first three stamps are 0, 1 and 2.
  const uint16_t high = static_cast<uint16_t>(m_now >> 32);
  const DPermaClid first = Generate(gen);
  EXPECT_EQ(first.Stamp(), high);
  EXPECT_EQ(first.Adapter(), kAdapter);
  EXPECT_EQ(Generate(gen).Stamp(), uint16_t(high + 1));
  // This step stays within the same period, so the clock's high word is unchanged and only the
  // counter moves the stamp.
  m_now += 1000;
  EXPECT_EQ(Generate(gen).Stamp(), uint16_t(high + 2));

  // Real time passes base + 3 periods: the base is taken again and the counter starts over.
  m_now += 3 * kPeriod;
  // The high word is now 0x01D20003, which gives stamp 3 and then 4.
  const DPermaClid later = Generate(gen);
  EXPECT_EQ(later.Stamp(), static_cast<uint16_t>(m_now >> 32));
  EXPECT_EQ(Generate(gen).Stamp(), static_cast<uint16_t>((m_now >> 32) + 1));
}

TEST_F(ClidGenTest, StampsDoNotRepeatWhenTheClockStandsStill) {
  DClidGenSubs gen = MakeGenerator();
  std::set<uint16_t> stamps;
  // The clock never moves in this loop, so uniqueness rests on the counter alone.
  for (int i = 0; i < 1000; ++i) stamps.insert(Generate(gen).Stamp());
  EXPECT_EQ(stamps.size(), 1000u);
}

TEST_F(ClidGenTest, NoAdapterFailsUntilOneAppearsAndIsThenKept) {
  m_adapter.reset();
  DClidGenSubs gen = MakeGenerator();
  // Starting from a non-null value shows that a failed call sets the output to null rather than
  // leaving it alone.
  DPermaClid id = DPermaClid::FromValue(99);
  EXPECT_FALSE(gen.Generate(&id));
  EXPECT_TRUE(id.IsNull());
  EXPECT_FALSE(gen.Generate(&id));
  EXPECT_EQ(m_queries, 2);

  m_adapter = kAdapter;
  EXPECT_EQ(Generate(gen).Adapter(), kAdapter);
  m_adapter = platform::HwAddr{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Generate(gen).Adapter(), kAdapter);
  // The two failures and the first success each query once. The found adapter is then kept, so the
  // replacement address is never looked up and the count stays at 3.
  EXPECT_EQ(m_queries, 3);
}

TEST_F(ClidGenTest, OnlyPlaceholderAdaptersMakeGenerationFail) {
  platform::LinkEntry dest;
  dest.name = "eth0";
  dest.length = 6;
  // The entry has a name and a full six-byte length, so it is the placeholder address that makes
  // ChooseAdapterAddress return nothing.
  dest.addr = {'D', 'E', 'S', 'T', 0, 0};
  DClidGenSubs gen([this] { return m_now; },
                   [dest] { return platform::ChooseAdapterAddress({&dest, 1}); });
  DPermaClid id;
  EXPECT_FALSE(gen.Generate(&id));
  EXPECT_TRUE(id.IsNull());
}

TEST_F(ClidGenTest, ConcurrentCallersNeverShareAnIdentifier) {
  DClidGenSubs gen = MakeGenerator();
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // All the inner vectors exist before the threads start and each thread appends only to its own,
  // so collecting the results needs no lock.
  std::vector<std::vector<uint64_t>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&gen, &made, t] {
      for (int i = 0; i < kEach; ++i) {
        DPermaClid id;
        if (gen.Generate(&id)) made[t].push_back(id.Value());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> all;
  for (const auto& ids : made) all.insert(ids.begin(), ids.end());
  // The adapter is the same throughout, so 2000 distinct identifiers mean 2000 distinct stamps. A
  // failed call adds nothing and would also make the total fall short.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
}

TEST(ClidGenProcessTest, TheProcessGeneratorUsesThisHostsAdapter) {
  const std::optional<platform::HwAddr> adapter = platform::QueryAdapterAddress();
  if (!adapter) GTEST_SKIP() << "this host has no usable adapter address";
  DPermaClid a;
  DPermaClid b;
  ASSERT_TRUE(g_clidGenSubs.Generate(&a));
  ASSERT_TRUE(g_clidGenSubs.Generate(&b));
  EXPECT_EQ(a.Adapter(), *adapter);
  EXPECT_EQ(b.Adapter(), *adapter);
  // Subtracting in 16 bits keeps the check valid when the stamp wraps: 0x0000 after 0xFFFF still
  // gives 1. It also needs no other caller to use the shared generator between the two calls.
  EXPECT_EQ(uint16_t(b.Stamp() - a.Stamp()), 1);
}

}  // namespace
