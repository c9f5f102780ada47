// The settings the server reads for every event: the severity that triggers a report, the list of
// event names to ignore, and whether a report gathers every node. Read from the registry with
// their defaults each time they are asked for, so a change takes effect at the next event.
// Safe for concurrent use (the registry serialises).
#pragma once

#include <cstdint>
#include <string>

namespace harrowd {

inline constexpr char kEventFilterKey[] = "Sentrel\\Event Filter";
inline constexpr char kTechnicalReportKey[] = "Sentrel\\Technical Report";

struct SentrelSettings {
  uint32_t severityLevel = 1;  // 1 errors, 2 also warnings, 4 also information
  std::string filterEventList;  // names or parts of names, separated by semicolons
  uint32_t dataCollectionFlag = 0;  // low byte non-zero: a report gathers every node
  // Whether "Severity Level" is stored: the server reads a missing one as 1, the settings sheet
  // shows it as 2.
  bool severityStored = true;
};

SentrelSettings ReadSentrelSettings();
// False when a value could not be written; an empty list removes the value.
bool WriteSentrelSettings(const SentrelSettings& settings);

}  // namespace harrowd
