// Dates as the server stores and shows them: OLE dates (days since 30 December 1899 as a double,
// in local time), their "%.14lf" text, and their display in the locale's date and time format.
// Safe for concurrent use.
#pragma once

#include <ctime>
#include <string>

namespace harrowd {

double OleDateOf(time_t when);
double OleDateNow();
// The date in the locale's date and time format ("%x %X"); "" for a date that is no time.
std::string FormatOleDate(double date);

}  // namespace harrowd
