#include "diagserver/cloud_peers.h"

#include <netinet/in.h>

#include <cstring>

#include "client/cmclient.h"
#include "common/regkey.h"
#include "node/ids.h"
#include "node/nodefacts.h"
#include "node/startup_mode.h"
#include "service/params.h"

namespace harrowd {
namespace {

constexpr char kParametersKey[] = "Parameters";
constexpr char kCloudIdValue[] = "CloudId";

DConmanClient MakeClient() {
  DConmanClient client(DClid::Null(), DCloudId());
  if (const LocalSetting local = ReadConfiguredLocalAddress(); local.addr) {
    client.SetMulticastInterfaces({DNetAddr(*local.addr)});
  }
  return client;
}

bool SameHost(const DNetAddr& recorded, const sockaddr_storage& address) {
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

std::string LocalCloudName() {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  return parameters.ReadString(kCloudNameValue, "");
}

std::vector<uint8_t> LocalCloudId() {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const CLRegValue id = parameters.ReadBinary(kCloudIdValue, nullptr, 0);
  if (id.data == nullptr || id.size != kCloudIdBytes) return {};
  const auto* bytes = static_cast<const uint8_t*>(id.data);
  return {bytes, bytes + id.size};
}

bool ResolveMember(const std::string& name, sockaddr_storage* address) {
  const std::string cloud = LocalCloudName();
  if (cloud.empty()) return false;
  DConmanClient client = MakeClient();
  DNodeFacts facts;
  DNetAddr anchor;
  if (!client.GetFactsByName(cloud, name, &facts, &anchor).IsSuccess() || facts.NetAddr().IsNull()) return false;
  ToSocketAddress(facts.NetAddr(), address);
  return true;
}

bool IsMemberAddress(const sockaddr_storage& address) {
  const std::string cloud = LocalCloudName();
  if (cloud.empty()) return false;
  DConmanClient client = MakeClient();
  DClidList members;
  uint32_t instance = 0;
  DNetAddr anchor;
  if (!client.ListClids(cloud, &members, &instance, &anchor).IsSuccess()) return false;
  for (const DClid& member : members) {
    DNodeFacts facts;
    if (client.GetFactsByClid(cloud, member, &facts, &anchor).IsSuccess() && SameHost(facts.NetAddr(), address)) {
      return true;
    }
  }
  return false;
}

com::RemoteIdentity CloudIdentity() {
  com::RemoteIdentity identity;
  identity.cloudId = LocalCloudId();
  identity.resolve = ResolveMember;
  return identity;
}

}  // namespace harrowd
