/*
 * Serves this machine's registry as Cap'n Proto capabilities. A client starts at
 * RemoteRegistryImpl, whose openMachineRoot gives a KeyImpl for the machine root. Each KeyImpl
 * passes its calls to platform::Registry with the key it holds, and openKey and createKey answer
 * with a further KeyImpl, so the client walks the tree one capability at a time. Registry failures
 * travel as error numbers in the results, not as exceptions, and each method finishes its work
 * before it returns.
 */
#include "diagserver/remote_registry.h"

#include <string_view>
#include <utility>

#include "diagserver/remote_registry.capnp.h"
#include "diagserver/remote_registry_ids.h"
#include "platform/com/module_lock.h"
#include "platform/registry.h"
#include "platform/syscall.h"

namespace harrowd {
namespace {

using platform::RegKey;
using platform::Registry;

// Borrows the characters without copying them, so the view is good only while the message behind
// the reader lives, here the length of one call.
std::string_view View(capnp::Text::Reader text) { return {text.cStr(), text.size()}; }

class KeyImpl final : public wire::RemoteKey::Server {
 public:
  KeyImpl(Registry& registry, RegKey key) : registry_(registry), key_(std::move(key)) {}

 protected:
  kj::Promise<void> openKey(OpenKeyContext context) override {
    RegKey key;
    const auto params = context.getParams();
    const uint32_t error = registry_.OpenKey(key_, View(params.getPath()), params.getAccess(), &key);
    Answer(context.getResults(), error, std::move(key));
    return kj::READY_NOW;
  }

  kj::Promise<void> createKey(CreateKeyContext context) override {
    RegKey key;
    bool existed = false;
    const auto params = context.getParams();
    const uint32_t error = registry_.CreateKey(key_, View(params.getPath()), params.getOptions(),
                                               params.getAccess(), &key, &existed);
    // The flag goes out whatever the error is. It starts as false, so a variable the registry
    // leaves untouched still gives a definite answer.
    context.getResults().setExisted(existed);
    Answer(context.getResults(), error, std::move(key));
    return kj::READY_NOW;
  }

  // The size is asked first, so that the buffer is the value's own size, never the caller's.
  kj::Promise<void> queryValue(QueryValueContext context) override {
    const auto params = context.getParams();
    auto results = context.getResults();
    const std::string_view name = View(params.getName());
    uint32_t type = platform::kRegNone;
    uint32_t size = 0;
    // A null buffer asks for the type and size alone, and this is the whole work when the client
    // wants no data.
    uint32_t error = registry_.QueryValue(key_, name, &type, nullptr, &size);
    if (error == platform::kErrorSuccess && params.getWantData()) {
      // A value of 12 bytes asked for with capacity 8 is answered with kErrorMoreData, size 12 and
      // no data. With capacity 16 the answer gets a buffer of 12 bytes, which the registry fills
      // in place within the message.
      if (size > params.getCapacity()) {
        error = platform::kErrorMoreData;
      } else {
        error = registry_.QueryValue(key_, name, &type, results.initData(size).begin(), &size);
      }
    }
    // Type and size are sent on failure too, so that a client told kErrorMoreData learns how large
    // a buffer to bring next time.
    results.setError(error);
    results.setType(type);
    results.setSize(size);
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    const capnp::Data::Reader data = params.getData();
    context.getResults().setError(registry_.SetValue(key_, View(params.getName()), params.getType(), data.begin(),
                                                     static_cast<uint32_t>(data.size())));
    return kj::READY_NOW;
  }

  kj::Promise<void> deleteValue(DeleteValueContext context) override {
    context.getResults().setError(registry_.DeleteValue(key_, View(context.getParams().getName())));
    return kj::READY_NOW;
  }

  kj::Promise<void> enumKey(EnumKeyContext context) override {
    std::string name;
    context.getResults().setError(registry_.EnumKey(key_, context.getParams().getIndex(), &name));
    context.getResults().setName(name);
    return kj::READY_NOW;
  }

  kj::Promise<void> enumValue(EnumValueContext context) override {
    std::string name;
    context.getResults().setError(registry_.EnumValue(key_, context.getParams().getIndex(), &name));
    context.getResults().setName(name);
    return kj::READY_NOW;
  }

  kj::Promise<void> queryInfo(QueryInfoContext context) override {
    platform::RegKeyInfo info;
    auto results = context.getResults();
    results.setError(registry_.QueryInfo(key_, &info));
    results.setSubKeys(info.subKeys);
    results.setMaxSubKeyLength(info.maxSubKeyLength);
    results.setValues(info.values);
    results.setMaxValueNameLength(info.maxValueNameLength);
    results.setMaxValueDataLength(info.maxValueDataLength);
    return kj::READY_NOW;
  }

  kj::Promise<void> deleteKey(DeleteKeyContext context) override {
    context.getResults().setError(registry_.DeleteKey(key_, View(context.getParams().getPath())));
    return kj::READY_NOW;
  }

  kj::Promise<void> flush(FlushContext context) override {
    context.getResults().setError(registry_.FlushKey(key_));
    return kj::READY_NOW;
  }

 private:
  // The error, and the key as a capability of its own when there is one.
  template <typename Results>
  void Answer(Results results, uint32_t error, RegKey key) {
    results.setError(error);
    // On an error the key field stays unset, and the RegKey, taken by value, ends with this call.
    // The client therefore has to look at the error before it takes the key.
    if (error == platform::kErrorSuccess) results.setKey(kj::heap<KeyImpl>(registry_, std::move(key)));
  }

  Registry& registry_;  // the process's registry, which outlives its keys
  RegKey key_;
  // Held as long as the capability is, so a key counts as a live object even after the client has
  // released the root object it came from.
  com::ObjectLock lock_;
};

class RemoteRegistryImpl final : public wire::RemoteRegistry::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    // The capability answered is this same object, not a new one.
    return com::AnswerQueryInterface(context, {IID_IRemoteRegistry}, thisCap());
  }

  kj::Promise<void> openMachineRoot(OpenMachineRootContext context) override {
    uint32_t error = platform::kErrorSuccess;
    Registry* registry = Registry::Local(&error);
    // The error is set before the null test, so a client that gets no key still learns the reason.
    context.getResults().setError(error);
    if (registry != nullptr) {
      context.getResults().setKey(kj::heap<KeyImpl>(*registry, registry->Root(platform::RegRoot::kLocalMachine)));
    }
    return kj::READY_NOW;
  }

 private:
  com::ObjectLock lock_;
};

}  // namespace

void RegisterRemoteRegistryClass(com::ClassTable& classes) {
  // Each activation runs this factory and gets a new object. The objects hold no registry state of
  // their own, as openMachineRoot fetches the registry at each call.
  classes.Register(CLSID_RemoteRegistry, [] { return com::wire::Unknown::Client(kj::heap<RemoteRegistryImpl>()); });
}

}  // namespace harrowd
