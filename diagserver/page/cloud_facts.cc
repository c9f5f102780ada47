#include "diagserver/page/cloud_facts.h"

#include <algorithm>
#include <map>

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

// The members without an address in this node's directory are asked of the cloud's anchors.
void AskMissingAddresses(const std::string& cloud, std::vector<Member>* members) {
  const bool missing = std::any_of(members->begin(), members->end(), [](const Member& m) { return !m.address; });
  if (!missing || cloud.empty()) return;
  DConmanClient client = MakeClient();
  if (!client.StartError().IsSuccess()) return;
  for (Member& m : *members) {
    if (m.address) continue;
    DNodeFacts facts;
    DNetAddr anchor;
    const ClStatus asked = client.GetFactsByName(cloud, m.node.name, &facts, &anchor);
    if (asked == CLSTATUS_CMTIMEOUT) return;  // no anchor answers: the others are not asked
    if (asked.IsSuccess() && facts.Clid().ToText() == m.node.clid) m.address = facts.NetAddr().ToText();
  }
}

void GatherMembers(CloudFacts* facts) {
  const std::map<std::string, std::string> addresses = DirectoryAddresses();
  for (const EngineNode& node : facts->engine.nodes) {
    Member& m = facts->members.emplace_back();
    m.node = node;
    if (const auto it = addresses.find(node.clid); it != addresses.end()) m.address = it->second;
    if (node.anchor) {
      facts->votesAll += node.votes;
      facts->votesUp += node.up ? node.votes : 0;
    }
  }
  AskMissingAddresses(facts->cloud, &facts->members);
}

}  // namespace

const Member* CloudFacts::Self() const {
  if (!engine.self) return nullptr;
  for (const Member& m : members) {
    if (m.node.clid == engine.self->clid) return &m;
  }
  return nullptr;
}

CloudFacts GatherCloudFacts() {
  CloudFacts facts;
  facts.cloud = ConfiguredCloudName();
  facts.engineRuns = AskEngineStatus(&facts.engine);
  if (facts.engineRuns) GatherMembers(&facts);
  return facts;
}

}  // namespace harrowd::page
