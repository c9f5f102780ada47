// The service's tunable values under Engine\ConmanParams: each DWORD with its default and the
// clamp that keeps it usable, and the two configured addresses with their validity rules. Values
// are read when the object that uses them is built; a change takes effect at the next start.
// Safe for concurrent use: every read opens its own key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "service/addr_form.h"

inline constexpr char kConmanParamsKey[] = "ConmanParams";

// Stands for "never" in a period.
inline constexpr uint32_t kParamInfinite = 0xFFFFFFFF;

// One DWORD parameter: a missing value, or one not a 4-byte REG_DWORD, gives `def`; a value below
// `floor` becomes `floor`; with `zeroIsInfinite` a 0 becomes kParamInfinite.
struct ConmanDword {
  const char* name;
  uint32_t def;
  uint32_t floor;
  bool zeroIsInfinite;
};

inline constexpr ConmanDword kParamTracing{"Tracing", 0, 0, false};
inline constexpr ConmanDword kParamNoEngine{"NoEngine", 0, 0, false};
inline constexpr ConmanDword kParamLoadTcl{"LoadTcl", 0, 0, false};
inline constexpr ConmanDword kParamRequestQueueLimit{"RequestQueueLimit", 20, 4, false};
inline constexpr ConmanDword kParamPagingThresholdLow{"PagingThresholdLow", 70, 0, false};
inline constexpr ConmanDword kParamPagingThresholdHigh{"PagingThresholdHigh", 130, 0, false};
inline constexpr ConmanDword kParamPagingUpdateInterval{"PagingUpdateInterval", 1000, 0, true};
inline constexpr ConmanDword kParamDirectorySyncRetry{"DirectorySyncRetry", 5000, 1000, false};
// The bound in bytes of the event log store (platform/eventlog.h): past it, the oldest records
// are dropped. 1 MiB by default; at least 512 KiB, room for two records of the greatest length.
// Read when a process opens the store.
inline constexpr ConmanDword kParamMaxLogSize{"MaxLogSize", 1024 * 1024, 512 * 1024, false};

uint32_t ClampConmanDword(const ConmanDword& param, uint32_t value);
uint32_t ReadConmanDword(const ConmanDword& param);

// The cloud's group when nothing valid is configured: 231.1.1.1 port 7358.
AddrForm DefaultMulticastAddr();

// Validity of a stored address value by its registry type and bytes: REG_BINARY of at most 18
// bytes, family 2, length 6..14, and a class D address for the multicast group, any other
// address for the local one. On success `out` holds the form.
bool ParseMulticastValue(uint32_t type, std::span<const uint8_t> bytes, AddrForm* out);
bool ParseLocalValue(uint32_t type, std::span<const uint8_t> bytes, AddrForm* out);

struct MulticastSetting {
  AddrForm addr;
  bool invalidValue;  // a value was present but rejected: the service reports it
};

// "MulticastAddress", or the default when missing or invalid.
MulticastSetting ReadMulticastAddress();

struct LocalSetting {
  std::optional<AddrForm> addr;  // the configured address, when present and valid
  bool invalidValue;             // a value was present but rejected
};

// "LocalAddress": absent when missing or invalid, and the service then takes one of the host's.
LocalSetting ReadConfiguredLocalAddress();
