/*
 * Formats in two passes, one that only measures and one that writes.
 */
#include "platform/string_printf.h"

#include <cstdio>

namespace platform {

std::string StringPrintfV(const char* format, va_list args) {
  // Measuring uses up its va_list, so it gets a copy and args stays fresh for the second pass.
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = StringPrintfV(format, args);
  va_end(args);
  return text;
}

}  // namespace platform
