// One open key of some machine's registry, as CLRegKey reaches it: the local registry's keys, and
// another machine's through whatever connection reaches it. The operations and their error numbers
// (Win32, platform/syscall.h) are those of platform::Registry, the key being the one this port
// holds; a sub-key opened or created through a port is a port of its own, open until it is
// destroyed, whatever becomes of its parent.
// Thread-compatible: callers synchronise. A port to another machine belongs to the thread that
// opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry.h"

class RegKeyPort {
 public:
  virtual ~RegKeyPort() = default;

  // As platform::Registry::OpenKey and CreateKey below this key.
  [[nodiscard]] virtual uint32_t OpenKey(std::string_view path, uint32_t access,
                                         std::unique_ptr<RegKeyPort>* out) = 0;
  [[nodiscard]] virtual uint32_t CreateKey(std::string_view path, uint32_t options, uint32_t access,
                                           std::unique_ptr<RegKeyPort>* out, bool* existed) = 0;

  // `*size` is the buffer size in and the value's size out; too small a buffer gives
  // kErrorMoreData with the size needed. `data` may be null to ask only for the type and size.
  [[nodiscard]] virtual uint32_t QueryValue(std::string_view name, uint32_t* type, void* data,
                                            uint32_t* size) = 0;
  [[nodiscard]] virtual uint32_t SetValue(std::string_view name, uint32_t type, const void* data,
                                          uint32_t size) = 0;
  [[nodiscard]] virtual uint32_t DeleteValue(std::string_view name) = 0;

  // The index'th sub-key or value name in creation order; kErrorNoMoreItems past the end.
  [[nodiscard]] virtual uint32_t EnumKey(uint32_t index, std::string* name) = 0;
  [[nodiscard]] virtual uint32_t EnumValue(uint32_t index, std::string* name) = 0;
  [[nodiscard]] virtual uint32_t QueryInfo(platform::RegKeyInfo* info) = 0;

  // Deletes the sub-key `path` with its values; one with sub-keys of its own is refused.
  [[nodiscard]] virtual uint32_t DeleteKey(std::string_view path) = 0;
  [[nodiscard]] virtual uint32_t Flush() = 0;
};

// A key of this machine's registry; `registry` is borrowed and outlives the port. A port of its
// own may live on the stack, as the start of an open does.
class LocalRegKeyPort final : public RegKeyPort {
 public:
  LocalRegKeyPort(platform::Registry& registry, platform::RegKey key);

  uint32_t OpenKey(std::string_view path, uint32_t access, std::unique_ptr<RegKeyPort>* out) override;
  uint32_t CreateKey(std::string_view path, uint32_t options, uint32_t access, std::unique_ptr<RegKeyPort>* out,
                     bool* existed) override;
  uint32_t QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) override;
  uint32_t SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) override;
  uint32_t DeleteValue(std::string_view name) override;
  uint32_t EnumKey(uint32_t index, std::string* name) override;
  uint32_t EnumValue(uint32_t index, std::string* name) override;
  uint32_t QueryInfo(platform::RegKeyInfo* info) override;
  uint32_t DeleteKey(std::string_view path) override;
  uint32_t Flush() override;

 private:
  platform::Registry& registry_;
  platform::RegKey key_;
};
