#include "diagserver/objects/ole_date.h"

#include <cmath>

namespace harrowd {
namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

}  // namespace

// The wall clock of this place, counted as if it were UTC.
double OleDateOf(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  return kUnixEpochDays + static_cast<double>(when + local.tm_gmtoff) / kSecondsPerDay;
}

double OleDateNow() { return OleDateOf(std::time(nullptr)); }

std::string FormatOleDate(double date) {
  if (!std::isfinite(date)) return "";
  const double seconds = std::round((date - kUnixEpochDays) * kSecondsPerDay);
  const time_t wall = static_cast<time_t>(seconds);
  tm fields{};
  if (gmtime_r(&wall, &fields) == nullptr) return "";
  char text[64];
  return strftime(text, sizeof text, "%x %X", &fields) == 0 ? "" : text;
}

}  // namespace harrowd
