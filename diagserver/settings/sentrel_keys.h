// The server's keys in the registry, below the product's Components key (RK_ROOT_COMPONENTS):
// its settings and state, and the dumpers other components register.
// Safe for concurrent use (constants).
#pragma once

namespace harrowd {

inline constexpr char kSentrelKey[] = "Sentrel";
inline constexpr char kDumpersKey[] = "Sentrel\\Dumpers";
inline constexpr char kFilterDumperKey[] = "Sentrel\\Dumpers\\Filter Dumper";

}  // namespace harrowd
