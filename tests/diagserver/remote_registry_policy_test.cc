// The remote registry as other nodes get it, made in process so that every case is the object's
// own answer: only the product's tree, never Software\Classes; writes only when the machine's
// setting allows them, and never to the values that name its folders and programs or to the
// dumper registrations; a bounded number of open keys and a bounded value size per object. The
// objects of local callers are not bound by any of it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/regkey.h"
#include "diagserver/registry/remote_registry.h"
#include "diagserver/registry/remote_registry.capnp.h"
#include "diagserver/registry/remote_registry_ids.h"
#include "diagserver/registry/remote_registry_policy.h"
#include "diagserver/typelib.h"
#include "platform/com/apartment.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

using platform::kErrorAccessDenied;
using platform::kErrorSuccess;
using Key = wire::RemoteKey::Client;

constexpr uint32_t kRead = platform::kRegAccessRead;
constexpr uint32_t kReadWrite = platform::kRegAccessRead | platform::kRegAccessWrite;
// The subtree open to other nodes, spelled from the machine root. RK_ROOT_PRODUCT names the same
// place: a value set through Tree("Components\\New") is read back there under "Components\\New".
constexpr char kTree[] = "Software\\Tarvo\\Trevel";

// One open of a key: the error, and the key when there is one.
struct Opened {
  uint32_t error;
  Key key;
};

class RemoteRegistryPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static_cast<void>(com::Apartment::Current());  // the loop the objects live in
    // Clearing first means the write setting is absent until a test calls AllowWrites, so a test
    // that allowed writes cannot change the outcome of the next one.
    testsupport::ClearRegistry();
    ASSERT_TRUE(CLRegKey("Configuration", RK_ROOT_PRODUCT, RK_WRITE | RK_CREATE).WriteString("RootDirectory", "/r"));
    // This class key has to exist: a remote open of it then fails because of the policy and not
    // because the key is missing, and a local open of the same path can succeed.
    ASSERT_TRUE(CLRegKey("Software\\Classes\\CLSID\\{0}", RK_ROOT_MACHINE, RK_WRITE | RK_CREATE).Ok());
  }

  // Tests call this while objects and keys are already handed out, to see whether a change reaches
  // them. A failed ASSERT leaves only this helper, not the test that called it.
  static void AllowWrites(uint32_t allowed) {
    const std::string app = std::string("Software\\Classes\\AppID\\") + kAppId;
    ASSERT_TRUE(CLRegKey(app.c_str(), RK_ROOT_MACHINE, RK_WRITE | RK_OPEN | RK_CREATE).WriteDword(kRemoteWriteValue, allowed));
  }

  // The machine root of a new object made for callers of `origin`.
  static Key Root(Origin origin) {
    // The origin is fixed when the class is registered and no request carries it, so each kind of
    // caller needs a table of its own. Every call makes a new object, with its own count of open
    // keys.
    com::ClassTable table;
    RegisterRemoteRegistryClass(table, origin);
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(table.Create(CLSID_RemoteRegistry, &object), com::S_OK);
    auto answer = object.castAs<wire::RemoteRegistry>().openMachineRootRequest().send().wait(Wait());
    EXPECT_EQ(answer.getError(), kErrorSuccess);
    return answer.getKey();
  }

  // Waiting turns this thread's loop, where the objects live too, so a call is served while its
  // caller waits.
  static kj::WaitScope& Wait() { return com::Apartment::Current().WaitScope(); }

  static Opened Open(Key& parent, const std::string& path, uint32_t access = kRead) {
    auto request = parent.openKeyRequest();
    request.setPath(path);
    request.setAccess(access);
    auto answer = request.send().wait(Wait());
    return {answer.getError(), answer.getKey()};
  }

  // Asks for read and write access, so with writes switched off the whole request is refused, even
  // for a key that exists.
  static Opened Create(Key& parent, const std::string& path) {
    auto request = parent.createKeyRequest();
    request.setPath(path);
    request.setAccess(kReadWrite);
    auto answer = request.send().wait(Wait());
    return {answer.getError(), answer.getKey()};
  }

  // The data goes out as exactly its characters, with no terminating zero, which lets the size
  // test land on the limit to the byte.
  static uint32_t Set(Key& key, const std::string& name, const std::string& data) {
    auto request = key.setValueRequest();
    request.setName(name);
    request.setType(platform::kRegSz);
    request.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(data.data()), data.size()));
    return request.send().wait(Wait()).getError();
  }

  static uint32_t DeleteValue(Key& key, const std::string& name) {
    auto request = key.deleteValueRequest();
    request.setName(name);
    return request.send().wait(Wait()).getError();
  }

  static uint32_t DeleteKey(Key& key, const std::string& path) {
    auto request = key.deleteKeyRequest();
    request.setPath(path);
    return request.send().wait(Wait()).getError();
  }

  static std::string Tree(const std::string& below) { return std::string(kTree) + "\\" + below; }
};

// Writes are allowed here so that the refusals come from where the path leads and not from the
// write setting.
TEST_F(RemoteRegistryPolicyTest, AnotherNodeReachesTheProductTreeOnlyAndNeverTheClassKeys) {
  AllowWrites(1);
  Key root = Root(Origin::kRemote);
  // Besides the class keys in two spellings, the list has the tree's own ancestors and "Trevelx",
  // which begins with the tree's full path: a plain prefix comparison would let it in, so a match
  // has to end at a key boundary.
  for (const char* path : {"Software\\Classes", "software\\classes\\CLSID\\{0}", "Software", "Software\\Tarvo",
                           "SYSTEM\\CurrentControlSet", "Software\\Tarvo\\Trevelx"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Open(root, path).error, kErrorAccessDenied);
    EXPECT_EQ(Open(root, path, kReadWrite).error, kErrorAccessDenied);
  }
  EXPECT_EQ(Create(root, "Software\\Classes\\CLSID\\{1}\\LocalServer32").error, kErrorAccessDenied);
  // {1} is a parent on the way to the refused key, so this catches a create that makes the parents
  // before it refuses the last part.
  EXPECT_FALSE(CLRegKey("Software\\Classes\\CLSID\\{1}", RK_ROOT_MACHINE, RK_READ).Ok()) << "a class key was made";
  // The root is handed out only as a starting point for paths; its own subkeys and values stay
  // closed.
  EXPECT_EQ(root.enumKeyRequest().send().wait(Wait()).getError(), kErrorAccessDenied) << "HKLM's own keys listed";
  EXPECT_EQ(Set(root, "Planted", "x"), kErrorAccessDenied);

  EXPECT_EQ(Open(root, "SOFTWARE\\TARVO\\TREVEL\\Configuration").error, kErrorSuccess);
  Opened tree = Open(root, kTree, kReadWrite);
  ASSERT_EQ(tree.error, kErrorSuccess);
  EXPECT_EQ(Open(tree.key, "Configuration").error, kErrorSuccess);
  // Taken as steps upward from Software\Tarvo\Trevel, this path would end at Software\Classes.
  EXPECT_EQ(Open(tree.key, "..\\..\\Classes").error, platform::kErrorFileNotFound) << "\"..\" is a name, not a way up";

  // A local caller, checked by its credentials, reaches the whole registry as before.
  Key local = Root(Origin::kLocal);
  EXPECT_EQ(Open(local, "Software\\Classes\\CLSID\\{0}").error, kErrorSuccess);
}

TEST_F(RemoteRegistryPolicyTest, RemoteWritesAreRefusedUnlessTheMachineAllowsThem) {
  Key root = Root(Origin::kRemote);
  Opened read = Open(root, Tree("Configuration"));
  ASSERT_EQ(read.error, kErrorSuccess) << "reading needs no setting";
  EXPECT_EQ(Open(root, Tree("Configuration"), kReadWrite).error, kErrorAccessDenied);
  EXPECT_EQ(Create(root, Tree("Components\\New")).error, kErrorAccessDenied);
  EXPECT_EQ(Set(read.key, "Other", "x"), kErrorAccessDenied);
  AllowWrites(0);
  EXPECT_EQ(Create(root, Tree("Components\\New")).error, kErrorAccessDenied) << "0 is read-only";

  AllowWrites(1);
  Opened made = Create(root, Tree("Components\\New"));
  ASSERT_EQ(made.error, kErrorSuccess);
  EXPECT_EQ(Set(made.key, "Greeting", "hello"), kErrorSuccess);
  EXPECT_STREQ(CLRegKey("Components\\New", RK_ROOT_PRODUCT, RK_READ).ReadString("Greeting", ""), "hello");
  // The key was created with write access while writes were allowed, so these refusals show that
  // access granted earlier does not outlast the setting.
  AllowWrites(0);
  EXPECT_EQ(Set(made.key, "Greeting", "again"), kErrorAccessDenied) << "the setting counts at every write";
  EXPECT_EQ(DeleteValue(made.key, "Greeting"), kErrorAccessDenied);
}

TEST_F(RemoteRegistryPolicyTest, RootDirectoryAndTheDumperRegistrationsAreNeverWrittenRemotely) {
  AllowWrites(1);
  // Registered through the local API; the remote side reaches the same key as
  // Components\Sentrel\Dumpers below the tree.
  ASSERT_TRUE(CLRegKey("Sentrel\\Dumpers\\Filter Dumper", RK_ROOT_COMPONENTS, RK_WRITE | RK_CREATE)
                  .WriteString("CLSID", CLSID_CLFilterDumper));
  Key root = Root(Origin::kRemote);
  // SetUp already made this key, so creating it again has to succeed and open it.
  Opened configuration = Create(root, Tree("Configuration"));
  ASSERT_EQ(configuration.error, kErrorSuccess);
  EXPECT_EQ(Set(configuration.key, "RootDirectory", "/tmp/elsewhere"), kErrorAccessDenied);
  EXPECT_EQ(Set(configuration.key, "rootdirectory", "/tmp/elsewhere"), kErrorAccessDenied);
  EXPECT_EQ(DeleteValue(configuration.key, "RootDirectory"), kErrorAccessDenied);
  EXPECT_EQ(Set(configuration.key, "Other", "x"), kErrorSuccess) << "the key's other values stay writable";
  // Each entry is a key path and a value name joined by a bar. The first splits at 23 into
  // "Configuration\\Utilities" and "ProgramLocation"; creating the key is allowed, setting that
  // value is not.
  for (const char* program : {"Configuration\\Utilities|ProgramLocation", "Components\\Utilities|PathName"}) {
    const std::string text = program;
    const size_t bar = text.find('|');
    Opened key = Create(root, Tree(text.substr(0, bar)));
    ASSERT_EQ(key.error, kErrorSuccess);
    EXPECT_EQ(Set(key.key, text.substr(bar + 1), "/tmp/evil"), kErrorAccessDenied) << program;
  }
  Opened tree = Open(root, kTree, kReadWrite);
  // Deleting a key would take its protected values along, so the refusal must also cover the keys
  // above them, up to the tree itself.
  EXPECT_EQ(DeleteKey(tree.key, "Configuration"), kErrorAccessDenied) << "it holds RootDirectory";
  EXPECT_EQ(DeleteKey(root, kTree), kErrorAccessDenied);

  Opened dumpers = Open(root, Tree("Components\\Sentrel\\Dumpers"), kReadWrite);
  ASSERT_EQ(dumpers.error, kErrorSuccess);
  EXPECT_EQ(Create(dumpers.key, "Planted").error, kErrorAccessDenied);
  // A registration can be opened for writing; the refusal comes at the change itself.
  Opened filter = Open(dumpers.key, "Filter Dumper", kReadWrite);
  ASSERT_EQ(filter.error, kErrorSuccess);
  EXPECT_EQ(Set(filter.key, "CLSID", CLSID_CLFileRetriever), kErrorAccessDenied);
  EXPECT_EQ(Set(filter.key, "Parameter String", "/etc/shadow"), kErrorAccessDenied);
  EXPECT_EQ(DeleteKey(dumpers.key, "Filter Dumper"), kErrorAccessDenied);
  EXPECT_EQ(Set(dumpers.key, "EventFileSize", "x"), kErrorSuccess) << "the dumpers' own values are settings";
  EXPECT_STREQ(CLRegKey("Configuration", RK_ROOT_PRODUCT, RK_READ).ReadString("RootDirectory", ""), "/r");
}

TEST_F(RemoteRegistryPolicyTest, OpenKeysAndValueSizesAreBoundedForEachObject) {
  AllowWrites(1);
  Key root = Root(Origin::kRemote);
  std::vector<Key> held;
  // Starts at 1 because the root already counts. With a limit of 4, three opens succeed and the
  // next one is the fifth key, which is refused.
  for (size_t i = 1; i < kMaxRemoteOpenKeys; ++i) {
    Opened opened = Open(root, kTree, kReadWrite);
    ASSERT_EQ(opened.error, kErrorSuccess) << i;
    held.push_back(kj::mv(opened.key));
  }
  EXPECT_EQ(Open(root, kTree).error, platform::kErrorTooManyOpenFiles) << "the root is one of the object's keys";
  Key other = Root(Origin::kRemote);
  EXPECT_EQ(Open(other, kTree).error, kErrorSuccess) << "another object counts its own";
  held.pop_back();
  // Dropping the client only queues the release; the loop has to run before the object sees it and
  // lowers its count.
  Wait().poll();
  Opened again = Open(root, kTree, kReadWrite);
  ASSERT_EQ(again.error, kErrorSuccess) << "a released key is given back";

  // The limit is inclusive: a value of exactly that size is stored, and one byte more is turned
  // down as a bad parameter, not as denied access.
  EXPECT_EQ(Set(again.key, "Big", std::string(kMaxRemoteValueSize, 'x')), kErrorSuccess);
  EXPECT_EQ(Set(again.key, "Bigger", std::string(kMaxRemoteValueSize + 1, 'x')), platform::kErrorInvalidParameter);
  Key local = Root(Origin::kLocal);
  Opened localTree = Open(local, kTree, kReadWrite);
  EXPECT_EQ(Set(localTree.key, "Bigger", std::string(kMaxRemoteValueSize + 1, 'x')), kErrorSuccess);
}

}  // namespace
}  // namespace harrowd
