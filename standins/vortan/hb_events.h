// The engine's own events, which it reports under the source "Vortan" like the configuration
// manager: a node's heartbeat heard again or lost, and quorum gained or lost.
// Safe for concurrent use: constants.
#pragma once

#include <cstdint>

#include "service/events.h"

inline constexpr uint32_t HBEV_CONNUP = MakeEventId(kEventSeverityInformational, kEventFacilityCloud, 0x44C);
inline constexpr uint32_t HBEV_CONNDOWN = MakeEventId(kEventSeverityWarning, kEventFacilityCloud, 0x44D);
inline constexpr uint32_t HBEV_QUORUM = MakeEventId(kEventSeverityInformational, kEventFacilityCloud, 0x44F);
inline constexpr uint32_t HBEV_NOQUORUM = MakeEventId(kEventSeverityWarning, kEventFacilityCloud, 0x450);
