/*
 * Forwards registry operations to a shared platform::Registry, supplying the key held here as the
 * base for each path or value name, and returns the registry's error number unchanged. Opening or
 * creating a sub-key wraps the new key in another port over the same registry, so callers walk
 * down the tree one port at a time. No state is kept besides the registry reference and the key.
 */
#include "common/regkey_port.h"

#include <utility>

#include "platform/syscall.h"

using platform::RegKey;
using platform::Registry;

LocalRegKeyPort::LocalRegKeyPort(Registry& registry, RegKey key) : registry_(registry), key_(std::move(key)) {}

uint32_t LocalRegKeyPort::OpenKey(std::string_view path, uint32_t access, std::unique_ptr<RegKeyPort>* out) {
  RegKey key;
  const uint32_t error = registry_.OpenKey(key_, path, access, &key);
  // `*out` is replaced only on success, so after an error it still holds whatever the caller had
  // there; the move hands the key to the new port.
  if (error == platform::kErrorSuccess) *out = std::make_unique<LocalRegKeyPort>(registry_, std::move(key));
  return error;
}

uint32_t LocalRegKeyPort::CreateKey(std::string_view path, uint32_t options, uint32_t access,
                                    std::unique_ptr<RegKeyPort>* out, bool* existed) {
  RegKey key;
  const uint32_t error = registry_.CreateKey(key_, path, options, access, &key, existed);
  if (error == platform::kErrorSuccess) *out = std::make_unique<LocalRegKeyPort>(registry_, std::move(key));
  return error;
}

uint32_t LocalRegKeyPort::QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) {
  return registry_.QueryValue(key_, name, type, data, size);
}

uint32_t LocalRegKeyPort::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  return registry_.SetValue(key_, name, type, data, size);
}

uint32_t LocalRegKeyPort::DeleteValue(std::string_view name) { return registry_.DeleteValue(key_, name); }

uint32_t LocalRegKeyPort::EnumKey(uint32_t index, std::string* name) { return registry_.EnumKey(key_, index, name); }

uint32_t LocalRegKeyPort::EnumValue(uint32_t index, std::string* name) {
  return registry_.EnumValue(key_, index, name);
}

uint32_t LocalRegKeyPort::QueryInfo(platform::RegKeyInfo* info) { return registry_.QueryInfo(key_, info); }

uint32_t LocalRegKeyPort::DeleteKey(std::string_view path) { return registry_.DeleteKey(key_, path); }

uint32_t LocalRegKeyPort::Flush() { return registry_.FlushKey(key_); }
