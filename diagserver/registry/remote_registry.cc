#include "diagserver/registry/remote_registry.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

#include "diagserver/registry/remote_registry.capnp.h"
#include "diagserver/registry/remote_registry_ids.h"
#include "diagserver/registry/remote_registry_policy.h"
#include "platform/com/module_lock.h"
#include "platform/registry.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

using platform::RegKey;
using platform::Registry;

std::string_view View(capnp::Text::Reader text) { return {text.cStr(), text.size()}; }

// The keys that one object of another node holds open, and those that all of them hold: every
// key is taken from here when it is opened and given back when the caller releases it.
class OpenKeyCount {
 public:
  bool Take() {
    if (mine_ >= kMaxRemoteOpenKeys || total_ >= kMaxRemoteOpenKeysTotal) return false;
    ++mine_;
    ++total_;
    return true;
  }
  void Give() {
    --mine_;
    --total_;
  }

 private:
  size_t mine_ = 0;
  static inline std::atomic<size_t> total_{0};
};

// Who a key was opened for. A local caller (`count` null) may do what the registry allows;
// another node only what remote_registry_policy.h allows, within the bounds of its count.
struct Caller {
  std::shared_ptr<OpenKeyCount> count;
  bool Remote() const { return count != nullptr; }
};

// One key taken from a remote caller's count, given back when the key goes.
class CountedKey {
 public:
  explicit CountedKey(std::shared_ptr<OpenKeyCount> count) : count_(std::move(count)) {}
  ~CountedKey() {
    if (count_ != nullptr) count_->Give();
  }
  CountedKey(const CountedKey&) = delete;
  CountedKey& operator=(const CountedKey&) = delete;

 private:
  std::shared_ptr<OpenKeyCount> count_;
};

class KeyImpl final : public wire::RemoteKey::Server {
 public:
  // REQUIRES: for a remote caller, one open key taken from its count, which the key gives back.
  KeyImpl(Registry& registry, RegKey key, KeyNames names, Caller caller)
      : registry_(registry), key_(std::move(key)), names_(std::move(names)), caller_(std::move(caller)),
        counted_(caller_.count) {}

 protected:
  kj::Promise<void> openKey(OpenKeyContext context) override {
    RegKey key;
    KeyNames names;
    const auto params = context.getParams();
    const bool write = (params.getAccess() & platform::kRegAccessWrite) != 0;
    uint32_t error = CheckOpen(View(params.getPath()), write, &names);
    if (error == platform::kErrorSuccess) {
      error = registry_.OpenKey(key_, View(params.getPath()), params.getAccess(), &key);
    }
    Answer(context.getResults(), error, std::move(key), std::move(names));
    return kj::READY_NOW;
  }

  kj::Promise<void> createKey(CreateKeyContext context) override {
    RegKey key;
    KeyNames names;
    bool existed = false;
    const auto params = context.getParams();
    uint32_t error = CheckOpen(View(params.getPath()), true, &names);
    if (error == platform::kErrorSuccess && caller_.Remote() && !MayCreateKey(names)) {
      error = platform::kErrorAccessDenied;
    }
    if (error == platform::kErrorSuccess) {
      error = registry_.CreateKey(key_, View(params.getPath()), params.getOptions(), params.getAccess(), &key,
                                  &existed);
    }
    context.getResults().setExisted(existed);
    Answer(context.getResults(), error, std::move(key), std::move(names));
    return kj::READY_NOW;
  }

  // The size is asked first, so that the buffer is the value's own size, never the caller's.
  kj::Promise<void> queryValue(QueryValueContext context) override {
    const auto params = context.getParams();
    auto results = context.getResults();
    const std::string_view name = View(params.getName());
    uint32_t type = platform::kRegNone;
    uint32_t size = 0;
    uint32_t error = CheckRead();
    if (error == platform::kErrorSuccess) error = registry_.QueryValue(key_, name, &type, nullptr, &size);
    if (error == platform::kErrorSuccess && params.getWantData()) {
      if (size > params.getCapacity()) {
        error = platform::kErrorMoreData;
      } else {
        error = registry_.QueryValue(key_, name, &type, results.initData(size).begin(), &size);
      }
    }
    results.setError(error);
    results.setType(type);
    results.setSize(size);
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    const capnp::Data::Reader data = params.getData();
    uint32_t error = CheckValueWrite(View(params.getName()));
    if (error == platform::kErrorSuccess && caller_.Remote() && data.size() > kMaxRemoteValueSize) {
      error = platform::kErrorInvalidParameter;
    }
    if (error == platform::kErrorSuccess) {
      error = registry_.SetValue(key_, View(params.getName()), params.getType(), data.begin(),
                                 static_cast<uint32_t>(data.size()));
    }
    context.getResults().setError(error);
    return kj::READY_NOW;
  }

  kj::Promise<void> deleteValue(DeleteValueContext context) override {
    const std::string_view name = View(context.getParams().getName());
    uint32_t error = CheckValueWrite(name);
    if (error == platform::kErrorSuccess) error = registry_.DeleteValue(key_, name);
    context.getResults().setError(error);
    return kj::READY_NOW;
  }

  kj::Promise<void> enumKey(EnumKeyContext context) override {
    std::string name;
    uint32_t error = CheckRead();
    if (error == platform::kErrorSuccess) error = registry_.EnumKey(key_, context.getParams().getIndex(), &name);
    context.getResults().setError(error);
    context.getResults().setName(name);
    return kj::READY_NOW;
  }

  kj::Promise<void> enumValue(EnumValueContext context) override {
    std::string name;
    uint32_t error = CheckRead();
    if (error == platform::kErrorSuccess) error = registry_.EnumValue(key_, context.getParams().getIndex(), &name);
    context.getResults().setError(error);
    context.getResults().setName(name);
    return kj::READY_NOW;
  }

  kj::Promise<void> queryInfo(QueryInfoContext context) override {
    platform::RegKeyInfo info;
    auto results = context.getResults();
    uint32_t error = CheckRead();
    if (error == platform::kErrorSuccess) error = registry_.QueryInfo(key_, &info);
    results.setError(error);
    results.setSubKeys(info.subKeys);
    results.setMaxSubKeyLength(info.maxSubKeyLength);
    results.setValues(info.values);
    results.setMaxValueNameLength(info.maxValueNameLength);
    results.setMaxValueDataLength(info.maxValueDataLength);
    return kj::READY_NOW;
  }

  kj::Promise<void> deleteKey(DeleteKeyContext context) override {
    const std::string_view path = View(context.getParams().getPath());
    KeyNames names;
    uint32_t error = CheckOpen(path, true, &names);
    if (error == platform::kErrorSuccess && caller_.Remote() && !MayDeleteKey(names)) {
      error = platform::kErrorAccessDenied;
    }
    if (error == platform::kErrorSuccess) error = registry_.DeleteKey(key_, path);
    context.getResults().setError(error);
    return kj::READY_NOW;
  }

  kj::Promise<void> flush(FlushContext context) override {
    uint32_t error = CheckRead();
    if (error == platform::kErrorSuccess) error = registry_.FlushKey(key_);
    context.getResults().setError(error);
    return kj::READY_NOW;
  }

 private:
  // A remote caller reaches keys of the product tree only, writes only when the machine allows
  // it, and holds a bounded number of keys. `names` gets the key's path.
  uint32_t CheckOpen(std::string_view path, bool write, KeyNames* names) const {
    if (!caller_.Remote()) return platform::kErrorSuccess;
    if (!JoinKeyPath(names_, path, names)) return platform::kErrorInvalidParameter;
    if (!InProductTree(*names) || (write && !RemoteWritesAllowed())) return platform::kErrorAccessDenied;
    return platform::kErrorSuccess;
  }

  // Only the machine root of a remote caller lies outside the tree; it serves only as the key
  // that the tree is opened from.
  uint32_t CheckRead() const {
    return caller_.Remote() && !InProductTree(names_) ? platform::kErrorAccessDenied : platform::kErrorSuccess;
  }

  uint32_t CheckValueWrite(std::string_view name) const {
    if (!caller_.Remote()) return platform::kErrorSuccess;
    const bool allowed = InProductTree(names_) && RemoteWritesAllowed() && MayWriteValue(names_, name);
    return allowed ? platform::kErrorSuccess : platform::kErrorAccessDenied;
  }

  // The error, and the key as a capability of its own when there is one.
  template <typename Results>
  void Answer(Results results, uint32_t error, RegKey key, KeyNames names) {
    if (error == platform::kErrorSuccess && caller_.Remote() && !caller_.count->Take()) {
      error = platform::kErrorTooManyOpenFiles;
    }
    results.setError(error);
    if (error == platform::kErrorSuccess) {
      results.setKey(kj::heap<KeyImpl>(registry_, std::move(key), std::move(names), caller_));
    }
  }

  Registry& registry_;  // the process's registry, which outlives its keys
  RegKey key_;
  KeyNames names_;  // the key's path from HKEY_LOCAL_MACHINE, kept for a remote caller
  Caller caller_;
  CountedKey counted_;
  com::ObjectLock lock_;
};

class RemoteRegistryImpl final : public wire::RemoteRegistry::Server {
 public:
  explicit RemoteRegistryImpl(bool otherNode)
      : caller_{otherNode ? std::make_shared<OpenKeyCount>() : nullptr} {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_IRemoteRegistry}, thisCap());
  }

  kj::Promise<void> openMachineRoot(OpenMachineRootContext context) override {
    uint32_t error = platform::kErrorSuccess;
    Registry* registry = Registry::Local(&error);
    if (registry != nullptr && caller_.Remote() && !caller_.count->Take()) error = platform::kErrorTooManyOpenFiles;
    context.getResults().setError(error);
    if (registry != nullptr && error == platform::kErrorSuccess) {
      context.getResults().setKey(
          kj::heap<KeyImpl>(*registry, registry->Root(platform::RegRoot::kLocalMachine), KeyNames{}, caller_));
    }
    return kj::READY_NOW;
  }

 private:
  Caller caller_;
  com::ObjectLock lock_;
};

}  // namespace

void RegisterRemoteRegistryClass(com::ClassTable& classes, Origin origin) {
  const bool otherNode = origin == Origin::kRemote;
  classes.Register(CLSID_RemoteRegistry,
                   [otherNode] { return com::wire::Unknown::Client(kj::heap<RemoteRegistryImpl>(otherNode)); });
}

}  // namespace harrowd
