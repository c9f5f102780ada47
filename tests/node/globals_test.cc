// The node identity under concurrent use: a reader never sees the facts of one publication beside
// the cloud of another, and writers that each change their own field lose none of each other's
// changes.
#include "node/globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// How often each thread must see another thread's change between two of its own steps: enough
// interleaving for a publication that is not one step to show.
constexpr int kInterleavings = 1000;

class NodeIdentityTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetNodeIdentity(); }

  // Every field of publication `k` carries k.
  static DNodeIdentity Numbered(uint32_t k) {
    DNodeIdentity self;
    self.facts.SetClid(DClid::FromValue(k));
    self.facts.SetNodeName("NODE" + std::to_string(k));
    self.facts.SetNetAddr(DNetAddr::Inet(6, {127, 0, 0, static_cast<uint8_t>(k)}, 7317));
    self.cloudId = DCloudId(k);
    EXPECT_TRUE(self.cloudName.Set("Cloud" + std::to_string(k)));
    return self;
  }

  // The publication whose number every field carries; nothing when two fields disagree.
  static std::optional<uint32_t> NumberOf(const DNodeIdentity& self) {
    const uint32_t k = self.facts.Clid().Value();
    const bool whole = self.facts.NodeName() == "NODE" + std::to_string(k) &&
                       self.facts.NetAddr().Ip()[3] == k && self.cloudId.Value() == k &&
                       self.cloudName.Text() == "Cloud" + std::to_string(k);
    return whole ? std::optional<uint32_t>(k) : std::nullopt;
  }
};

TEST_F(NodeIdentityTest, ReadersSeeEachPublicationWhole) {
  const DNodeIdentity first = Numbered(1);
  const DNodeIdentity second = Numbered(2);
  PublishNodeIdentity(first);
  std::atomic<int> readersDone{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      std::optional<uint32_t> last;
      for (int changes = 0; changes < kInterleavings;) {
        const std::optional<uint32_t> seen = NumberOf(NodeIdentity());
        if (!seen) ++torn;
        if (seen && last && *seen != *last) ++changes;
        if (seen) last = seen;
      }
      ++readersDone;
    });
  }
  for (int round = 0; readersDone.load() < 2; ++round) PublishNodeIdentity(round % 2 ? first : second);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// Each writer counts its own steps and watches the other's field move; both go on until each has
// seen the other move often enough.
TEST_F(NodeIdentityTest, WritersOfDifferentFieldsKeepEachOthersChanges) {
  std::atomic<int> writersDone{0};
  const auto writer = [&writersDone](auto step, auto other, uint64_t* steps) {
    uint64_t lastOther = 0;
    int moves = 0;
    bool done = false;
    while (writersDone.load() < 2) {
      UpdateNodeIdentity([&](DNodeIdentity* self) {
        step(self);
        if (other(*self) != lastOther) ++moves;
        lastOther = other(*self);
      });
      ++*steps;
      if (!done && moves >= kInterleavings) {
        done = true;
        ++writersDone;
      }
    }
  };
  uint64_t voteSteps = 0;
  uint64_t cloudSteps = 0;
  std::thread votes(writer, [](DNodeIdentity* self) { self->facts.SetVotes(self->facts.Votes() + 1); },
                    [](const DNodeIdentity& self) -> uint64_t { return self.cloudId.Value(); }, &voteSteps);
  writer([](DNodeIdentity* self) { self->cloudId = DCloudId(self->cloudId.Value() + 1); },
         [](const DNodeIdentity& self) -> uint64_t { return self.facts.Votes(); }, &cloudSteps);
  votes.join();
  const DNodeIdentity self = NodeIdentity();
  EXPECT_EQ(self.facts.Votes(), voteSteps);
  EXPECT_EQ(self.cloudId.Value(), cloudSteps);
}

}  // namespace
