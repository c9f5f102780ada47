/*
 * Loads the service's registry parameters and turns raw stored values into usable ones. A DWORD is
 * read with its default and then passed through the clamp. An address goes through shared inet
 * checks and then a class D test, which the multicast parser requires and the local parser
 * forbids. A missing value and a rejected one are kept apart, so that a caller can report a bad
 * setting.
 */
#include "service/params.h"

#include "common/regkey.h"

namespace {

constexpr uint16_t kDefaultMulticastPort = 7358;
constexpr Ipv4Bytes kDefaultMulticastIp{231, 1, 1, 1};
// The configured defaults carry the whole data part as meaningful.
constexpr uint16_t kDefaultMulticastLength = 14;

bool ParseInetValue(uint32_t type, std::span<const uint8_t> bytes, AddrForm* out) {
  AddrForm form;
  if (type != platform::kRegBinary || !AddrFormFromBytes(bytes, &form)) return false;
  if (!IsValidInetAddr(form)) return false;
  *out = form;
  return true;
}

// The stored value under ConmanParams, or nothing when it (or the key) cannot be read.
std::optional<CLRegValue> ReadConmanValue(CLRegKey& key, const char* name) {
  const CLRegValue value = key.ReadValue(name);
  // Ok() is asked after the read, so a failed read ends here, as does a key that could not be
  // opened.
  if (!key.Ok()) return std::nullopt;
  return value;
}

std::span<const uint8_t> BytesOf(const CLRegValue& value) {
  return {static_cast<const uint8_t*>(value.data), value.size};
}

}  // namespace

uint32_t ClampConmanDword(const ConmanDword& param, uint32_t value) {
  // Zero is tested before the floor, which would otherwise raise it. PagingUpdateInterval 0 gives
  // 0xFFFFFFFF; DirectorySyncRetry 200 gives 1000.
  if (param.zeroIsInfinite && value == 0) return kParamInfinite;
  return value < param.floor ? param.floor : value;
}

uint32_t ReadConmanDword(const ConmanDword& param) {
  CLRegKey key(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ);
  return ClampConmanDword(param, key.ReadDword(param.name, param.def));
}

AddrForm DefaultMulticastAddr() {
  return MakeInetAddrForm(kDefaultMulticastLength, kDefaultMulticastIp, kDefaultMulticastPort);
}

bool ParseMulticastValue(uint32_t type, std::span<const uint8_t> bytes, AddrForm* out) {
  AddrForm form;
  if (!ParseInetValue(type, bytes, &form) || !IsClassDAddr(form)) return false;
  *out = form;
  return true;
}

bool ParseLocalValue(uint32_t type, std::span<const uint8_t> bytes, AddrForm* out) {
  AddrForm form;
  if (!ParseInetValue(type, bytes, &form) || IsClassDAddr(form)) return false;
  *out = form;
  return true;
}

MulticastSetting ReadMulticastAddress() {
  MulticastSetting setting{DefaultMulticastAddr(), false};
  CLRegKey key(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ);
  const std::optional<CLRegValue> value = ReadConmanValue(key, "MulticastAddress");
  // The parser writes `setting.addr` only on success, so a rejected value leaves the default in
  // place.
  if (value && !ParseMulticastValue(value->type, BytesOf(*value), &setting.addr)) {
    setting.invalidValue = true;
  }
  return setting;
}

LocalSetting ReadConfiguredLocalAddress() {
  CLRegKey key(kConmanParamsKey, RK_ROOT_ENGINE, RK_READ);
  const std::optional<CLRegValue> value = ReadConmanValue(key, "LocalAddress");
  if (!value) return {std::nullopt, false};
  AddrForm form;
  if (!ParseLocalValue(value->type, BytesOf(*value), &form)) return {std::nullopt, true};
  return {form, false};
}
