/*
 * Derives the fields of a test entry from its member number, so different small members differ in
 * clid, permanent identifier and address. Of the two publishing functions, one builds a whole new
 * identity and the other edits the facts inside the current one, so a test that needs a cloud name
 * publishes a full identity first.
 */
#include "tests/support/test_nodes.h"

#include <cstdio>

#include "node/globals.h"
#include "platform/assert.h"

namespace testsupport {

DNodeFacts TestNode(const std::string& name, int member, bool anchor, uint32_t votes) {
  DNodeFacts facts;
  facts.SetNodeName(name);
  facts.SetAnchor(anchor);
  facts.SetClid(DClid::FromValue(static_cast<uint32_t>(member)));
  // Member 0 gives 0x0000A0C911220001 and member 3 gives 0x0000A0C911220004.
  facts.SetPermaClid(DPermaClid::FromValue(0x0000A0C911220000ull + static_cast<uint64_t>(member) + 1));
  facts.SetNetAddr(DNetAddr::Inet(6, Ipv4Bytes{127, 0, 0, static_cast<uint8_t>(member + 1)}, 7317));
  facts.SetType(NODE_TYPE_NT_WORKSTATION);
  facts.SetVotes(anchor ? votes : 0);
  return facts;
}

std::string FactsText(const DNodeFacts& facts) {
  // The text is cut at 159 characters and always terminated.
  char text[160];
  std::snprintf(text, sizeof text, "%s anchor=%d clid=%s perma=%s addr=%s type=%u votes=%#x",
                std::string(facts.NodeName()).c_str(), facts.IsAnchor() ? 1 : 0, facts.Clid().ToText().c_str(),
                facts.PermaClid().ToText().c_str(), facts.NetAddr().ToText().c_str(), facts.Type(), facts.Votes());
  return text;
}

void PublishTestIdentity(const DNodeFacts& facts, std::string_view cloudName, DCloudId cloudId) {
  DNodeIdentity self;
  self.facts = facts;
  self.cloudId = cloudId;
  const bool named = self.cloudName.Set(cloudName);
  // The view need not end in a null, so its length goes with it.
  TREVEL_ASSERT_F(named, "cloud name \"%.*s\"", static_cast<int>(cloudName.size()), cloudName.data());
  PublishNodeIdentity(self);
}

void PublishLocalFacts(const DNodeFacts& facts) {
  UpdateNodeIdentity([&facts](DNodeIdentity* self) { self->facts = facts; });
}

}  // namespace testsupport
