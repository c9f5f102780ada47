// CollectLiveAnchors against a fake engine: each failure of the engine's answers, the node states
// that leave an anchor out, the order kept, and an engine that reports more anchors than a cloud
// can hold.
#include "engine/live_anchors.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "service/status.h"

namespace {

DClid Clid(uint32_t value) { return DClid::FromValue(value); }

class FakeEngine final : public DEngineOps {
 public:
  ClStatus QuorumState() override { return quorum; }
  ClStatus ListAnchorNodes(DClid after, uint32_t capacity, DClidList* out) override {
    askedAfter = after;
    askedCapacity = capacity;
    out->Clear();
    for (DClid anchor : anchors) out->Append(anchor);
    return listStatus;
  }
  ClStatus NodeState(DClid node) override {
    asked.push_back(node);
    const auto it = states.find(node.Value());
    return it == states.end() ? CLSTATUS_SUCCESS : it->second;
  }
  ClStatus NodeFacts(DClid, DNodeFacts*) override { return CLSTATUS_UNKNOWN_NODE; }

  ClStatus quorum = CLSTATUS_SUCCESS;
  ClStatus listStatus = CLSTATUS_SUCCESS;
  std::vector<DClid> anchors;
  std::map<uint32_t, ClStatus> states;  // by clid value; missing means up
  DClid askedAfter = Clid(0);
  uint32_t askedCapacity = 0;
  std::vector<DClid> asked;
};

std::vector<DClid> Items(const DClidList& list) { return {list.begin(), list.end()}; }

TEST(CollectLiveAnchorsTest, KeepsTheAnchorsThatAreUpInTheEnginesOrder) {
  FakeEngine engine;
  engine.anchors = {Clid(4), Clid(0), Clid(7), Clid(2)};
  engine.states = {{0, CLSTATUS_NODESTATE_DOWN}, {7, CLSTATUS_NODESTATE_UNKNOWN}};
  DClidList live;
  live.Append(Clid(9));  // left over from an earlier use
  EXPECT_TRUE(CollectLiveAnchors(engine, &live));
  EXPECT_EQ(Items(live), (std::vector<DClid>{Clid(4), Clid(2)}));
  EXPECT_TRUE(engine.askedAfter.IsNull());
  EXPECT_EQ(engine.askedCapacity, 65u);
  EXPECT_EQ(engine.asked, engine.anchors);
}

TEST(CollectLiveAnchorsTest, FalseWithAnEmptyListWhenNothingIsUp) {
  struct Case {
    const char* what;
    ClStatus quorum;
    ClStatus listStatus;
    std::vector<DClid> anchors;
    ClStatus otherState;
  } cases[] = {
      {"no quorum", CLSTATUS_LACK_OF_QUORUM, CLSTATUS_SUCCESS, {Clid(1)}, CLSTATUS_SUCCESS},
      {"list refused", CLSTATUS_SUCCESS, CLSTATUS_VORTAN_NOT_RUNNING, {Clid(1)}, CLSTATUS_SUCCESS},
      {"no anchors", CLSTATUS_SUCCESS, CLSTATUS_SUCCESS, {}, CLSTATUS_SUCCESS},
      {"every anchor down", CLSTATUS_SUCCESS, CLSTATUS_SUCCESS, {Clid(1), Clid(2)},
       CLSTATUS_NODESTATE_DOWN},
      {"node state fails otherwise", CLSTATUS_SUCCESS, CLSTATUS_SUCCESS, {Clid(1)},
       CLSTATUS_VORTAN_NOT_RUNNING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeEngine engine;
    engine.quorum = c.quorum;
    engine.listStatus = c.listStatus;
    engine.anchors = c.anchors;
    for (DClid anchor : c.anchors) {
      if (!c.otherState.IsSuccess()) engine.states[anchor.Value()] = c.otherState;
    }
    DClidList live;
    live.Append(Clid(9));
    EXPECT_FALSE(CollectLiveAnchors(engine, &live));
    EXPECT_TRUE(live.IsEmpty());
  }
}

// The engine's list comes from the network (spoofed notices can grow it): too long a list is
// refused as input, never taken for a program error.
TEST(CollectLiveAnchorsTest, MoreAnchorsThanACloudHoldsAreRefused) {
  FakeEngine engine;
  for (uint32_t m = 0; m < 65; ++m) engine.anchors.push_back(Clid(m));
  DClidList live;
  live.Append(Clid(99));
  EXPECT_FALSE(CollectLiveAnchors(engine, &live));
  EXPECT_TRUE(live.IsEmpty());
  EXPECT_TRUE(engine.asked.empty());
  engine.anchors.pop_back();
  EXPECT_TRUE(CollectLiveAnchors(engine, &live));
  EXPECT_EQ(live.Size(), 64u);
}

}  // namespace
