#include "common/regkey_port.h"

#include <utility>

#include "platform/syscall.h"

namespace {

using platform::RegKey;
using platform::Registry;

class LocalPort final : public RegKeyPort {
 public:
  LocalPort(Registry& registry, RegKey key) : registry_(registry), key_(std::move(key)) {}

  uint32_t OpenKey(std::string_view path, uint32_t access, std::unique_ptr<RegKeyPort>* out) override {
    RegKey key;
    const uint32_t error = registry_.OpenKey(key_, path, access, &key);
    if (error == platform::kErrorSuccess) *out = LocalRegKeyPort(registry_, std::move(key));
    return error;
  }

  uint32_t CreateKey(std::string_view path, uint32_t options, uint32_t access, std::unique_ptr<RegKeyPort>* out,
                     bool* existed) override {
    RegKey key;
    const uint32_t error = registry_.CreateKey(key_, path, options, access, &key, existed);
    if (error == platform::kErrorSuccess) *out = LocalRegKeyPort(registry_, std::move(key));
    return error;
  }

  uint32_t QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) override {
    return registry_.QueryValue(key_, name, type, data, size);
  }
  uint32_t SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) override {
    return registry_.SetValue(key_, name, type, data, size);
  }
  uint32_t DeleteValue(std::string_view name) override { return registry_.DeleteValue(key_, name); }
  uint32_t EnumKey(uint32_t index, std::string* name) override { return registry_.EnumKey(key_, index, name); }
  uint32_t EnumValue(uint32_t index, std::string* name) override { return registry_.EnumValue(key_, index, name); }
  uint32_t QueryInfo(platform::RegKeyInfo* info) override { return registry_.QueryInfo(key_, info); }
  uint32_t DeleteKey(std::string_view path) override { return registry_.DeleteKey(key_, path); }
  uint32_t Flush() override { return registry_.FlushKey(key_); }

 private:
  Registry& registry_;
  RegKey key_;
};

}  // namespace

std::unique_ptr<RegKeyPort> LocalRegKeyPort(Registry& registry, RegKey key) {
  return std::make_unique<LocalPort>(registry, std::move(key));
}
