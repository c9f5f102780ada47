/*
 * Gathers one snapshot of the cloud: the configured name, the engine's status and, only when that
 * status was read, the members with their addresses and the vote sums. An address is looked for in
 * this node's directory first, then among those a MemberAddresses kept, and last at an anchor over
 * the network. A member whose address none of them gives stays in the list with its address unset.
 */
#include "diagserver/page/cloud_facts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "client/cmclient.h"
#include "node/configured_cloud.h"
#include "service/params.h"
#include "service/status.h"
#include "standins/vortan/registry_directory.h"

namespace harrowd::page {
namespace {

// A member whose address this node's directory lacks is asked of the cloud, briefly: the facts
// are for now, and a cloud that does not answer soon leaves the address unknown.
constexpr uint32_t kFactsTimeoutMs = 500;
constexpr uint32_t kFactsTransmissions = 2;

// A refusal and an answer that does not parse count the same as an engine that cannot be reached:
// each makes engineRuns false.
bool AskEngineStatus(EngineStatus* status) {
  std::string answer;
  bool refused = false;
  return AskEngine("status\n", &answer, &refused) && !refused && ParseEngineStatus(answer, status);
}

// The addresses of this node's own directory (an anchor keeps one), by identifier.
std::map<std::string, std::string> DirectoryAddresses() {
  std::map<std::string, std::string> addresses;
  for (const DNodeFacts& facts : ReadRegistryDirectory().nodes) {
    addresses[facts.Clid().ToText()] = facts.NetAddr().ToText();
  }
  return addresses;
}

DConmanClient MakeClient() {
  DConmanClient client(DClid::Null(), DCloudId());
  client.SetTimeouts(kFactsTimeoutMs, kFactsTransmissions);
  if (const LocalSetting local = ReadConfiguredLocalAddress(); local.addr) {
    client.SetMulticastInterfaces({DNetAddr(*local.addr)});
  }
  return client;
}

// The cloud's anchors, through a client made at the first question: a look that finds every
// address known opens no socket.
class AnchorsOfCloud final : public AnchorAsker {
 public:
  explicit AnchorsOfCloud(std::string cloud) : cloud_(std::move(cloud)) {}

  Answer Ask(const EngineNode& node, std::string* address) override {
    if (!Started()) return Answer::kNoAnchor;
    DNodeFacts facts;
    DNetAddr anchor;
    const ClStatus asked = client_->GetFactsByName(cloud_, node.name, &facts, &anchor);
    // A time-out is taken to hold for the whole cloud and ends the asking; any other failure below
    // concerns this member alone.
    if (asked == CLSTATUS_CMTIMEOUT) return Answer::kNoAnchor;
    // The question goes by name, so the answer may describe another node that bears it; comparing
    // identifiers keeps that node's address from this member.
    if (!asked.IsSuccess() || facts.Clid().ToText() != node.clid) return Answer::kUnknown;
    *address = facts.NetAddr().ToText();
    return Answer::kAddress;
  }

 private:
  // An empty cloud name returns before a client exists. The client is made once, so one that
  // failed to start is not replaced and keeps giving false.
  bool Started() {
    if (cloud_.empty()) return false;
    if (!client_) client_.emplace(MakeClient());
    return client_->StartError().IsSuccess();
  }

  std::string cloud_;
  std::optional<DConmanClient> client_;
};

void GatherMembers(CloudFacts* facts, MemberAddresses* kept) {
  const std::map<std::string, std::string> addresses = DirectoryAddresses();
  for (const EngineNode& node : facts->engine.nodes) {
    Member& m = facts->members.emplace_back();
    m.node = node;
    if (const auto it = addresses.find(node.clid); it != addresses.end()) m.address = it->second;
    // Votes count for anchors alone: three anchors of one vote each with one down give votesUp 2
    // and votesAll 3.
    if (node.anchor) {
      facts->votesAll += node.votes;
      facts->votesUp += node.up ? node.votes : 0;
    }
  }
  AnchorsOfCloud anchors(facts->cloud);
  kept->Fill(facts->engine.directoryInstance, &facts->members, anchors);
}

}  // namespace

const Member* CloudFacts::Self() const {
  if (!engine.self) return nullptr;
  for (const Member& m : members) {
    if (m.node.clid == engine.self->clid) return &m;
  }
  return nullptr;
}

void MemberAddresses::Fill(uint32_t directoryInstance, std::vector<Member>* members, AnchorAsker& asker) {
  // Stale entries must go before the loop, or FromKept would hand them out.
  Forget(directoryInstance, *members);
  bool anchorsAnswer = true;
  for (Member& m : *members) {
    // What is kept is tried before anchorsAnswer is looked at, so after a time-out at one member
    // the later ones still get their kept addresses, and only new questions are skipped.
    if (m.address || FromKept(&m) || !anchorsAnswer) continue;
    std::string address;
    const AnchorAsker::Answer answer = asker.Ask(m.node, &address);
    anchorsAnswer = answer != AnchorAsker::Answer::kNoAnchor;
    if (answer != AnchorAsker::Answer::kAddress) continue;
    m.address = address;
    known_[m.node.clid] = Known{m.node.name, std::move(address)};
  }
}

// What a changed directory may have changed is asked again; who left is no longer kept.
void MemberAddresses::Forget(uint32_t directoryInstance, const std::vector<Member>& members) {
  if (directoryInstance != instance_) known_.clear();
  instance_ = directoryInstance;
  // The name must match too, because anchors are asked by name: a renamed member is dropped here
  // and asked for again.
  std::erase_if(known_, [&members](const auto& entry) {
    return std::none_of(members.begin(), members.end(), [&entry](const Member& m) {
      return m.node.clid == entry.first && m.node.name == entry.second.name;
    });
  });
}

bool MemberAddresses::FromKept(Member* m) const {
  const auto it = known_.find(m->node.clid);
  if (it == known_.end()) return false;
  m->address = it->second.address;
  return true;
}

CloudFacts GatherCloudFacts() {
  MemberAddresses once;
  return GatherCloudFacts(&once);
}

CloudFacts GatherCloudFacts(MemberAddresses* addresses) {
  CloudFacts facts;
  facts.cloud = ConfiguredCloudName();
  facts.engineRuns = AskEngineStatus(&facts.engine);
  if (facts.engineRuns) GatherMembers(&facts, addresses);
  return facts;
}

}  // namespace harrowd::page
