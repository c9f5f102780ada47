/*
 * Answers questions about the local cloud and its members by asking the cloud's directory through
 * a client made for each call. The configured cloud name comes first: without one, the lookups
 * return false and contact nobody. Addresses are handled as IPv4 only, and results are not cached,
 * so each call sees the directory as it is then.
 */
#include "diagserver/cloud_peers.h"

#include <netinet/in.h>

#include <array>
#include <cstring>

#include "client/cmclient.h"
#include "client/node_client.h"
#include "node/configured_cloud.h"
#include "node/ids.h"
#include "node/nodefacts.h"

namespace harrowd {
namespace {

DConmanClient MakeClient() {
  DConmanClient client(DClid::Null(), DCloudId());
  ConfineToNodeInterface(&client);
  return client;
}

bool SameHost(const DNetAddr& recorded, const sockaddr_storage& address) {
  // An IPv6 peer never matches, not even an IPv4 address in mapped form, because the family is
  // tested before any bytes.
  if (address.ss_family != AF_INET || recorded.IsNull()) return false;
  const Ipv4Bytes ip = recorded.Ip();
  const auto& in = reinterpret_cast<const sockaddr_in&>(address);
  return std::memcmp(ip.data(), &in.sin_addr.s_addr, ip.size()) == 0;
}

void ToSocketAddress(const DNetAddr& recorded, sockaddr_storage* address) {
  *address = {};
  auto* in = reinterpret_cast<sockaddr_in*>(address);
  in->sin_family = AF_INET;
  const Ipv4Bytes ip = recorded.Ip();
  std::memcpy(&in->sin_addr.s_addr, ip.data(), ip.size());
}

}  // namespace

std::vector<uint8_t> LocalCloudId() {
  const DCloudId id = ConfiguredCloudId();
  if (id.IsNull()) return {};
  const std::array<uint8_t, kCloudIdBytes> bytes = id.ToBytes();
  return {bytes.begin(), bytes.end()};
}

bool ResolveMember(const std::string& name, sockaddr_storage* address) {
  const std::string cloud = ConfiguredCloudName();
  if (cloud.empty()) return false;
  DConmanClient client = MakeClient();
  DNodeFacts facts;
  DNetAddr anchor;
  // The address is written only after both tests pass, so on false the caller's value is
  // unchanged.
  if (!client.GetFactsByName(cloud, name, &facts, &anchor).IsSuccess() || facts.NetAddr().IsNull()) return false;
  ToSocketAddress(facts.NetAddr(), address);
  return true;
}

bool IsMemberAddress(const sockaddr_storage& address) {
  const std::string cloud = ConfiguredCloudName();
  if (cloud.empty()) return false;
  DConmanClient client = MakeClient();
  DClidList members;
  uint32_t instance = 0;
  DNetAddr anchor;
  if (!client.ListClids(cloud, &members, &instance, &anchor).IsSuccess()) return false;
  for (const DClid& member : members) {
    DNodeFacts facts;
    // One query per member until the first match. A member whose facts cannot be had is skipped,
    // so false can also mean that the directory did not answer.
    if (client.GetFactsByClid(cloud, member, &facts, &anchor).IsSuccess() && SameHost(facts.NetAddr(), address)) {
      return true;
    }
  }
  return false;
}

com::RemoteIdentity CloudIdentity() {
  com::RemoteIdentity identity;
  identity.cloudId = LocalCloudId();
  // The identifier is read now, but the resolver is stored as a function and asks the directory
  // each time it is called.
  identity.resolve = ResolveMember;
  return identity;
}

}  // namespace harrowd
