// printf into a std::string of whatever length the text needs.
// Safe for concurrent use: pure functions.
#pragma once

#include <cstdarg>
#include <string>

namespace platform {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace platform
