#include "diagserver/registry/remote_registry_client.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "common/remote_registry.h"
#include "diagserver/registry/remote_registry.capnp.h"
#include "diagserver/registry/remote_registry_ids.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

// Waits for `call` and hands its results to `take`, which gives the call's error number; a call
// the connection did not answer is one the machine could not be reached for.
template <typename Results, typename Take>
uint32_t Finish(capnp::RemotePromise<Results>&& call, kj::Duration timeout, Take take) {
  uint32_t error = platform::kErrorBadNetPath;
  const com::HRESULT hr = com::Apartment::Current().Await(
      call.then([take](capnp::Response<Results>&& results) mutable -> uint32_t { return take(results); }), &error,
      timeout);
  return com::Failed(hr) ? platform::kErrorBadNetPath : error;
}

class RemotePort final : public RegKeyPort {
 public:
  RemotePort(wire::RemoteKey::Client key, kj::Duration timeout) : key_(kj::mv(key)), timeout_(timeout) {}
  // A capability's release does not throw; the port's destructor says so as its base's does.
  ~RemotePort() noexcept override = default;

  uint32_t OpenKey(std::string_view path, uint32_t access, std::unique_ptr<RegKeyPort>* out) override {
    auto request = key_.openKeyRequest();
    request.setPath(std::string(path));
    request.setAccess(access);
    return Finish(request.send(), timeout_, [this, out](auto& results) { return TakeKey(results, timeout_, out); });
  }

  uint32_t CreateKey(std::string_view path, uint32_t options, uint32_t access, std::unique_ptr<RegKeyPort>* out,
                     bool* existed) override {
    auto request = key_.createKeyRequest();
    request.setPath(std::string(path));
    request.setOptions(options);
    request.setAccess(access);
    return Finish(request.send(), timeout_, [this, out, existed](auto& results) {
      *existed = results.getExisted();
      return TakeKey(results, timeout_, out);
    });
  }

  uint32_t QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) override {
    if (data != nullptr && size == nullptr) return platform::kErrorInvalidParameter;
    const uint32_t capacity = data != nullptr ? *size : 0;
    auto request = key_.queryValueRequest();
    request.setName(std::string(name));
    request.setWantData(data != nullptr);
    request.setCapacity(capacity);
    return Finish(request.send(), timeout_, [type, data, size, capacity](auto& results) {
      return TakeValue(results, capacity, type, data, size);
    });
  }

  uint32_t SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) override {
    auto request = key_.setValueRequest();
    request.setName(std::string(name));
    request.setType(type);
    request.setData(kj::arrayPtr(static_cast<const kj::byte*>(data), size));
    return Finish(request.send(), timeout_, [](auto& results) { return results.getError(); });
  }

  uint32_t DeleteValue(std::string_view name) override {
    auto request = key_.deleteValueRequest();
    request.setName(std::string(name));
    return Finish(request.send(), timeout_, [](auto& results) { return results.getError(); });
  }

  uint32_t EnumKey(uint32_t index, std::string* name) override {
    auto request = key_.enumKeyRequest();
    request.setIndex(index);
    return Finish(request.send(), timeout_, [name](auto& results) { return TakeName(results, name); });
  }

  uint32_t EnumValue(uint32_t index, std::string* name) override {
    auto request = key_.enumValueRequest();
    request.setIndex(index);
    return Finish(request.send(), timeout_, [name](auto& results) { return TakeName(results, name); });
  }

  uint32_t QueryInfo(platform::RegKeyInfo* info) override {
    return Finish(key_.queryInfoRequest().send(), timeout_, [info](auto& results) {
      *info = {results.getSubKeys(), results.getMaxSubKeyLength(), results.getValues(),
               results.getMaxValueNameLength(), results.getMaxValueDataLength()};
      return results.getError();
    });
  }

  uint32_t DeleteKey(std::string_view path) override {
    auto request = key_.deleteKeyRequest();
    request.setPath(std::string(path));
    return Finish(request.send(), timeout_, [](auto& results) { return results.getError(); });
  }

  uint32_t Flush() override {
    return Finish(key_.flushRequest().send(), timeout_, [](auto& results) { return results.getError(); });
  }

  // The key of an answer that opened one, as a port whose calls wait up to `timeout`.
  template <typename Results>
  static uint32_t TakeKey(Results& results, kj::Duration timeout, std::unique_ptr<RegKeyPort>* out) {
    const uint32_t error = results.getError();
    if (error == platform::kErrorSuccess) *out = std::make_unique<RemotePort>(results.getKey(), timeout);
    return error;
  }

 private:
  // The value's bytes are taken only when they fit the caller's buffer, whatever the server says.
  template <typename Results>
  static uint32_t TakeValue(Results& results, uint32_t capacity, uint32_t* type, void* data, uint32_t* size) {
    const capnp::Data::Reader bytes = results.getData();
    const uint32_t error = results.getError();
    if (type != nullptr) *type = results.getType();
    if (size != nullptr) *size = results.getSize();
    if (error != platform::kErrorSuccess || data == nullptr) return error;
    if (results.getSize() > bytes.size() || bytes.size() > capacity) return platform::kErrorInvalidData;
    if (results.getSize() != 0) std::memcpy(data, bytes.begin(), results.getSize());
    return error;
  }

  template <typename Results>
  static uint32_t TakeName(Results& results, std::string* name) {
    const capnp::Text::Reader text = results.getName();
    name->assign(text.cStr(), text.size());
    return results.getError();
  }

  wire::RemoteKey::Client key_;
  kj::Duration timeout_;
};

}  // namespace

uint32_t OpenRemoteMachineRoot(const std::string& machine, kj::Duration timeout, std::unique_ptr<RegKeyPort>* root) {
  com::wire::Unknown::Client object(nullptr);
  if (com::Failed(com::CreateInstanceOfApp(kAppId, CLSID_RemoteRegistry, machine, IID_IRemoteRegistry, &object))) {
    return platform::kErrorBadNetPath;
  }
  auto request = object.castAs<wire::RemoteRegistry>().openMachineRootRequest();
  return Finish(request.send(), timeout,
                [timeout, root](auto& results) { return RemotePort::TakeKey(results, timeout, root); });
}

void InstallRemoteRegistry(kj::Duration timeout) {
  SetRemoteRegistry([timeout](const std::string& machine, std::unique_ptr<RegKeyPort>* root) {
    return OpenRemoteMachineRoot(machine, timeout, root);
  });
}

}  // namespace harrowd
