/*
 * Stores and looks up one registry string per event source, with the key path built in one helper
 * so that writer and reader agree on it.
 */
#include "common/event_source.h"

#include <cstring>

#include "common/regkey.h"

namespace {

constexpr char kValue[] = "EventMessageFile";

std::string SourceKey(const char* source) {
  return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\") + source;
}

}  // namespace

bool WriteEventMessageFile(const char* source, const char* path) {
  CLRegKey key(SourceKey(source).c_str(), RK_ROOT_MACHINE, RK_WRITE | RK_CREATE | RK_OPEN);
  return key.Ok() && key.WriteString(kValue, path);
}

std::string ReadEventMessageFile(const char* source) {
  CLRegKey key(SourceKey(source).c_str(), RK_ROOT_MACHINE, RK_READ);
  const CLRegValue value = key.ReadValue(kValue);
  // A size of 1 is the terminator alone, an empty string.
  if (!key.Ok() || value.size <= 1) return "";
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) return "";
  const char* text = static_cast<const char*>(value.data);
  // Bounded by the stored size, as registry data may lack its terminator.
  return std::string(text, strnlen(text, value.size));
}
