/*
 * Reads both values afresh from the registry key on each call and converts them to the node types.
 */
#include "node/configured_cloud.h"

#include <array>
#include <cstring>

#include "common/regkey.h"
#include "node/startup_mode.h"

std::string ConfiguredCloudName() {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  return parameters.ReadString(kCloudNameValue, "");
}

DCloudId ConfiguredCloudId() {
  CLRegKey parameters(kParametersKey, RK_ROOT_ENGINE, RK_READ | RK_OPEN);
  const CLRegValue value = parameters.ReadBinary(kCloudIdValue, nullptr, 0);
  // Type and exact size are tested before the copy, which takes a fixed 8 bytes whatever the value
  // holds.
  if (value.type != platform::kRegBinary || value.size != kCloudIdBytes) return DCloudId();
  std::array<uint8_t, kCloudIdBytes> bytes;
  std::memcpy(bytes.data(), value.data, bytes.size());
  return DCloudId::FromBytes(bytes);
}
