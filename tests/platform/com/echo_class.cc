/*
 * Makes Echo objects and writes the registry entries by which a client finds their server.
 * RegisterEchoClass only hands a class table the means to make an object, while the two registry
 * functions start no process. The class key's AppID value and the key holding the port share
 * kEchoAppId, which ties the port to the class. Answers carry the process id, so a test can tell
 * where an object lives.
 */
#include "tests/platform/com/echo_class.h"

#include <unistd.h>

#include "platform/com/module_lock.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "tests/platform/com/testobjects.capnp.h"

namespace comtest {
namespace {

class EchoImpl final : public Echo::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {kEchoIid}, thisCap());
  }

  kj::Promise<void> echo(EchoContext context) override {
    const std::string text = context.getParams().getText();
    const uint32_t delay = context.getParams().getDelayMs();
    // A blocking sleep: a test that wants a server that does not answer gets one.
    if (delay != 0) usleep(delay * 1000);
    context.getResults().setHr(com::S_OK);
    context.getResults().setText(text);
    context.getResults().setPid(getpid());
    return kj::READY_NOW;
  }

 private:
  // Held for as long as the object lives. The test server ends when the last such lock goes, so
  // dropping this member would let it end under a client's object.
  com::ObjectLock lock_;
};

// The size stored counts the terminating null: "abc" is written as 4 bytes.
bool SetString(platform::Registry& registry, const platform::RegKey& key, const char* name, const std::string& text) {
  return registry.SetValue(key, name, platform::kRegSz, text.c_str(), static_cast<uint32_t>(text.size() + 1)) ==
         platform::kErrorSuccess;
}

}  // namespace

// The factory makes a new object on each call, so clients share no Echo instance.
void RegisterEchoClass(com::ClassTable& table) {
  table.Register(kEchoClsid, [] { return com::wire::Unknown::Client(kj::heap<EchoImpl>()); });
}

// The steps run in order and stop at the first failure, leaving what was written before it. The
// class key must come first, as LocalServer32 is created beneath it.
bool RegisterEchoServer(const std::string& program) {
  platform::Registry* registry = platform::Registry::Local();
  if (registry == nullptr) return false;
  platform::RegKey clsid;
  platform::RegKey server;
  bool existed = false;
  const uint32_t access = platform::kRegAccessRead | platform::kRegAccessWrite;
  return registry->CreateKey(registry->Root(platform::RegRoot::kClassesRoot), std::string("CLSID\\") + kEchoClsid,
                             0, access, &clsid, &existed) == platform::kErrorSuccess &&
         SetString(*registry, clsid, "AppID", kEchoAppId) &&
         registry->CreateKey(clsid, "LocalServer32", 0, access, &server, &existed) == platform::kErrorSuccess &&
         SetString(*registry, server, "", program);
}

bool SetEchoServerPort(uint16_t port) {
  platform::Registry* registry = platform::Registry::Local();
  if (registry == nullptr) return false;
  platform::RegKey app;
  bool existed = false;
  // Widened because a kRegDword value is four bytes and the port only two.
  const uint32_t value = port;
  return registry->CreateKey(registry->Root(platform::RegRoot::kClassesRoot), std::string("AppID\\") + kEchoAppId,
                             0, platform::kRegAccessRead | platform::kRegAccessWrite, &app, &existed) ==
             platform::kErrorSuccess &&
         registry->SetValue(app, "Port", platform::kRegDword, &value, sizeof value) == platform::kErrorSuccess;
}

}  // namespace comtest
