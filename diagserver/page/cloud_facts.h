// This node's cloud as the engine and the directory show it: the cloud's name, the engine's
// status, every member with its address and whether it is up, and the votes behind quorum. The
// command line's `trevel status` and the Sentrel page gather it the same way; the page, which looks
// again and again, keeps the addresses the anchors gave in a MemberAddresses between its looks.
// Thread-compatible: each call gathers on its caller's thread (it waits for the engine and, for
// members without an address in this node's directory, briefly for the cloud's anchors); a
// MemberAddresses belongs to the one thread that gathers with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagserver/page/engine_answer.h"

namespace harrowd::page {

struct Member {
  EngineNode node;
  std::optional<std::string> address;  // "a.b.c.d:port"; unknown when no anchor said
};

struct CloudFacts {
  std::string cloud;        // the configured cloud's name; empty when none is set up
  bool engineRuns = false;  // vortand answered
  EngineStatus engine;
  std::vector<Member> members;  // in the engine's order
  uint32_t votesUp = 0;         // of the anchors the engine sees up
  uint32_t votesAll = 0;        // of every anchor

  bool QuorumHeld() const { return engineRuns && engine.quorum == "held"; }
  // This node's entry among the members; null when the engine does not list it.
  const Member* Self() const;
};

// Asks the cloud's anchors for one member's address.
class AnchorAsker {
 public:
  enum class Answer {
    kAddress,   // *address holds it
    kUnknown,   // an anchor answered, without an address for this member
    kNoAnchor,  // no anchor answered: the other members are not asked this time either
  };
  virtual ~AnchorAsker() = default;
  virtual Answer Ask(const EngineNode& node, std::string* address) = 0;
};

// The members' addresses the anchors gave, by identifier, for one instance of the directory: a
// member is asked for once, again only when its name or the directory's instance changes (the
// directory changed, and with it maybe an address), and forgotten when it leaves the cloud. An
// unknown address is not kept, so that it is asked for at the next look.
class MemberAddresses {
 public:
  // Gives every member without an address one, from what is kept or else from `asker`.
  void Fill(uint32_t directoryInstance, std::vector<Member>* members, AnchorAsker& asker);

 private:
  struct Known {
    std::string name;
    std::string address;
  };

  void Forget(uint32_t directoryInstance, const std::vector<Member>& members);
  bool FromKept(Member* m) const;

  uint32_t instance_ = 0;
  std::map<std::string, Known> known_;  // by identifier ("X.Y")
};

// A one-shot gathering asks the anchors for every member the directory has no address of.
CloudFacts GatherCloudFacts();
// A gathering that keeps the anchors' answers in `addresses` for the next one.
CloudFacts GatherCloudFacts(MemberAddresses* addresses);

}  // namespace harrowd::page
