// LoseAnchority's refusals, which change nothing: a node that is no anchor, the only anchor of
// its directory, a directory without anchors, and the engine refusing to drop anchor duties.
#include "cairnd/lose_anchority.h"

#include <gtest/gtest.h>

#include "node/globals.h"
#include "service/status.h"
#include "tests/messaging/node_fixture.h"

namespace testmsg {
namespace {

class LoseAnchorityTest : public NodeTest {
 protected:
  ClStatus Lose(FakeDirectory& directory, ClStatus engineAnswer) {
    // Counting the calls separates a refusal made before the engine was asked from one that the
    // engine itself gave.
    return LoseAnchority(directory, [this, engineAnswer] {
      ++m_engineAsked;
      return engineAnswer;
    });
  }
  int m_engineAsked = 0;
};

TEST_F(LoseAnchorityTest, RefusalsLeaveTheNodeAndTheEngineAsTheyWere) {
  struct Case {
    const char* what;
    bool anchor;
    std::vector<std::pair<int, bool>> entries;  // member, anchor
    ClStatus engineAnswer;
    ClStatus result;
    int engineAsked;
  };
  // A node that is no anchor has nothing to lose, so that row succeeds. The next two are turned
  // down from the directory alone, and only the last, with two anchors listed, gets as far as the
  // engine, whose own status comes back unchanged.
  const Case cases[] = {
      {"no anchor", false, {{1, false}, {2, true}}, CLSTATUS_SUCCESS, CLSTATUS_SUCCESS, 0},
      {"the only anchor", true, {{1, true}, {2, false}, {3, false}}, CLSTATUS_SUCCESS,
       CLSTATUS_LASTANCHOR, 0},
      {"no anchor listed", true, {{2, false}}, CLSTATUS_SUCCESS, CLSTATUS_REJECTED, 0},
      {"the engine refuses", true, {{1, true}, {2, true}}, CLSTATUS_INVALID_RUN_LEVEL,
       CLSTATUS_INVALID_RUN_LEVEL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDirectory directory;
    for (const auto& [member, anchor] : c.entries) {
      directory.Add(FakeDirectory::Entry("NODE" + std::to_string(member), member, anchor));
    }
    UpdateNodeIdentity([&c](DNodeIdentity* self) {
      self->facts.SetAnchor(c.anchor);
      self->facts.SetVotes(c.anchor ? 1 : 0);
    });
    // The counter lives in the fixture and would otherwise carry over from the row before.
    m_engineAsked = 0;
    EXPECT_EQ(Lose(directory, c.engineAnswer), c.result);
    EXPECT_EQ(m_engineAsked, c.engineAsked);
    // The facts are read anew after the call; an anchor went in with one vote, so a role or vote
    // dropped too early would show here.
    const DNodeFacts self = g_localFacts.Get();
    EXPECT_EQ(self.IsAnchor(), c.anchor);
    EXPECT_EQ(self.Votes(), c.anchor ? 1u : 0u);
    EXPECT_EQ(self.Clid(), kLocalClid);
  }
}

}  // namespace
}  // namespace testmsg
