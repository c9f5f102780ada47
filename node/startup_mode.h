// The start-up contract with setup tools: "CloudName" and "StartupMode" under Engine\Parameters
// tell the configuration manager what to do at its next start; a successful start sets
// "StartupMode" back to 0. Constants only, shared by setup tools and start-up.
// Thread-compatible: callers synchronise (constants only).
#pragma once

#include <cstdint>

// The key, under the engine's root, that holds the start-up values.
inline constexpr char kParametersKey[] = "Parameters";
inline constexpr char kCloudNameValue[] = "CloudName";
inline constexpr char kCloudIdValue[] = "CloudId";
inline constexpr char kStartupModeValue[] = "StartupMode";

// "StartupMode" bit fields: the low byte is the mode; bit 8 asks for the anchor role (a join as
// an anchor, or a rejoining non-anchor that asks to become one); bit 9 discards the local
// directory before a rejoin.
inline constexpr uint32_t kStartupRejoin = 0;
inline constexpr uint32_t kStartupJoin = 2;
inline constexpr uint32_t kStartupCreate = 3;
inline constexpr uint32_t kStartupModeMask = 0xFF;
inline constexpr uint32_t kStartupAnchor = 0x100;
inline constexpr uint32_t kStartupDiscard = 0x200;
