/*
 * Reads the heartbeat group, port and interface from the registry, fills in defaults for those not
 * set, and checks all three before storing any. A failed check goes through Fail, which names the
 * value, and leaves the caller's config untouched.
 */
#include "standins/vortan/vortan_params.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>

#include "client/hostaddrs.h"
#include "common/regkey.h"
#include "platform/registry.h"

namespace {

constexpr char kGroupValue[] = "HeartbeatGroup";
constexpr char kPortValue[] = "HeartbeatPort";
constexpr char kInterfaceValue[] = "HeartbeatInterface";
constexpr char kDefaultGroup[] = "231.1.1.2";
constexpr uint32_t kDefaultPort = 7359;
constexpr Ipv4Bytes kLoopback = {127, 0, 0, 1};
constexpr uint16_t kInetLength = 6;

std::optional<Ipv4Bytes> ParseDotted(const char* text) {
  in_addr in{};
  if (inet_pton(AF_INET, text, &in) != 1) return std::nullopt;
  Ipv4Bytes ip;
  std::memcpy(ip.data(), &in, ip.size());
  return ip;
}

bool Fail(std::string* error, const char* value, const std::string& text) {
  *error = std::string("VortanParams\\") + value + " is not usable: " + text;
  return false;
}

// The heartbeat follows the node: cairnd's "LocalAddress" when set, else the host address cairnd
// binds; a host with no address but its loopback keeps the heartbeat on the loopback.
Ipv4Bytes NodeInterface() {
  DNetAddr node;
  return ReadLocalAddress(&node, true) ? node.Ip() : kLoopback;
}

}  // namespace

bool ReadHeartbeatConfig(HeartbeatConfig* config, std::string* error) {
  CLRegKey key(kVortanParamsKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const std::string group = key.ReadString(kGroupValue, kDefaultGroup);
  const std::string local = key.ReadString(kInterfaceValue, "");
  const uint32_t port = key.ReadDword(kPortValue, kDefaultPort);
  const std::optional<Ipv4Bytes> groupIp = ParseDotted(group.c_str());
  // The node's own address stands in only for an empty setting; text that does not parse gives
  // nullopt and is refused below.
  const std::optional<Ipv4Bytes> localIp =
      local.empty() ? std::optional<Ipv4Bytes>(NodeInterface()) : ParseDotted(local.c_str());
  // Class D addresses start with the bits 1110: 231 is 0xE7, which masks to 0xE0 and passes, while
  // 192 is 0xC0 and fails. The null test must come first, as the mask dereferences groupIp.
  if (!groupIp || ((*groupIp)[0] & 0xF0) != 0xE0) return Fail(error, kGroupValue, group);
  if (!localIp || *localIp == Ipv4Bytes{}) return Fail(error, kInterfaceValue, local);
  // The range is checked before the cast to 16 bits below, which would turn 65536 into 0.
  if (port == 0 || port > 0xFFFF) return Fail(error, kPortValue, std::to_string(port));
  config->group = DNetAddr::Inet(kInetLength, *groupIp, static_cast<uint16_t>(port));
  config->interface = DNetAddr::Inet(kInetLength, *localIp, 0);
  return true;
}

