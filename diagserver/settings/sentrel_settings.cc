/*
 * Moves the settings between one struct and two registry keys, with the struct's initial values as
 * the numeric defaults on reading.
 */
#include "diagserver/settings/sentrel_settings.h"

#include "common/regkey.h"

namespace harrowd {

SentrelSettings ReadSentrelSettings() {
  SentrelSettings settings;
  CLRegKey filter(kEventFilterKey, RK_ROOT_COMPONENTS, RK_READ);
  settings.severityLevel = filter.ReadDword("Severity Level", settings.severityLevel);
  // ReadDword cannot tell a missing value from one stored equal to the default, so presence is
  // asked separately.
  settings.severityStored = filter.ReadValue("Severity Level").data != nullptr;
  settings.filterEventList = filter.ReadString("Filter Event List", "");
  CLRegKey report(kTechnicalReportKey, RK_ROOT_COMPONENTS, RK_READ);
  settings.dataCollectionFlag = report.ReadDword("Data Collection Flag", settings.dataCollectionFlag);
  return settings;
}

bool WriteSentrelSettings(const SentrelSettings& settings) {
  return RunRegTransaction([&settings] {
    CLRegKey filter(kEventFilterKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    CLRegKey report(kTechnicalReportKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    // The first failed write skips the rest, and its false becomes the transaction callback's
    // result. severityStored is only a finding of the read and is not written.
    return filter.WriteDword("Severity Level", settings.severityLevel) &&
           filter.WriteString("Filter Event List", settings.filterEventList.c_str()) &&
           report.WriteDword("Data Collection Flag", settings.dataCollectionFlag);
  });
}

}  // namespace harrowd
