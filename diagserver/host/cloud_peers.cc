#include "diagserver/host/cloud_peers.h"

#include <netinet/in.h>

#include <array>
#include <cstring>

#include "client/cmclient.h"
#include "client/hostaddrs.h"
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

bool LocalListenAddress(sockaddr_in* address) {
  DNetAddr own;
  if (!ReadLocalAddress(&own, true) || own.IsNull()) return false;
  sockaddr_storage any{};
  ToSocketAddress(own, &any);
  *address = reinterpret_cast<const sockaddr_in&>(any);
  return true;
}

bool ResolveMember(const std::string& name, sockaddr_storage* address) {
  const std::string cloud = ConfiguredCloudName();
  if (cloud.empty()) return false;
  DConmanClient client = MakeClient();
  DNodeFacts facts;
  DNetAddr anchor;
  if (!client.GetFactsByName(cloud, name, &facts, &anchor).IsSuccess() || facts.NetAddr().IsNull()) return false;
  ToSocketAddress(facts.NetAddr(), address);
  return true;
}

com::RemoteIdentity CloudIdentity() {
  com::RemoteIdentity identity;
  identity.resolve = ResolveMember;
  return identity;
}

}  // namespace harrowd
