// Another node's registry through its diagnostics server, on loopback: harrowd serves the test's
// machine root over TCP as a member of a cloud, and CLRegKey reaches it by a node name that the
// test's resolver gives as 127.0.0.1, so every call crosses a real connection secured with the
// cloud key of the machine root, which client and server share. The server's registry is the
// test's own, which shows where the writes landed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/regkey.h"
#include "diagserver/registry/remote_registry_client.h"
#include "diagserver/typelib.h"
#include "platform/com/cloud_key.h"
#include "tests/diagserver/loopback_service.h"
#include "tests/support/loopback_identity.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace {

using testsupport::Program;

constexpr char kNode[] = "far-node";
constexpr char kKey[] = "RemoteTest";  // under the engine root
constexpr uint32_t kAll = RK_READ | RK_WRITE | RK_OPEN | RK_CREATE;

// A registered harrowd running as a service of the cloud in the test's machine root, listening on
// a port of the test's own.
class RemoteRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harrowdtest::RegisterLoopbackService();
    if (HasFatalFailure()) return;
    CLRegKey app((std::string("Software\\Classes\\AppID\\") + harrowd::kAppId).c_str(), RK_ROOT_MACHINE,
                 RK_WRITE | RK_OPEN);
    ASSERT_TRUE(app.WriteDword("RemoteRegistryWrite", 1));  // the tests write the far registry
    harrowd::InstallRemoteRegistry();
  }

  void SetUp() override {
    testsupport::UseLoopbackIdentity();
    setenv("INVOCATION_ID", "remote-registry", 1);
    server_ = std::make_unique<Program>(HARROWD_BIN, testsupport::TestMachineRoot());
    unsetenv("INVOCATION_ID");
    ASSERT_TRUE(testsupport::WaitFor([] { return CLRegKey(kNode, "", RK_ROOT_ENGINE, RK_READ | RK_OPEN).Ok(); }))
        << server_->Stderr();
    static_cast<void>(CLRegKey(kKey, RK_ROOT_ENGINE, RK_READ | RK_WRITE).DeleteTree());
    ASSERT_TRUE(CLRegKey("", RK_ROOT_ENGINE, RK_READ | RK_WRITE).DeleteSubKey(kKey));
  }

  std::unique_ptr<Program> server_;
};

TEST_F(RemoteRegistryTest, ValuesOfEveryTypeAreWrittenAndReadBack) {
  std::string big(300, 'x');  // more than a key's first buffer holds
  {
    CLRegKey far(kNode, kKey, RK_ROOT_ENGINE, kAll);
    ASSERT_TRUE(far.Ok());
    ASSERT_TRUE(far.WriteDword("Votes", 7));
    ASSERT_TRUE(far.WriteString("Name", "north"));
    ASSERT_TRUE(far.WriteMultiString("List", "a\0bc\0"));
    ASSERT_TRUE(far.WriteBinary("Big", big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_TRUE(far.Flush());
  }
  CLRegKey far(kNode, kKey, RK_ROOT_ENGINE, RK_READ);
  ASSERT_TRUE(far.Ok());
  EXPECT_TRUE(far.Existed());
  EXPECT_EQ(far.ReadDword("Votes", 0), 7u);
  EXPECT_STREQ(far.ReadString("Name", ""), "north");
  EXPECT_EQ(std::memcmp(far.ReadMultiString("List", ""), "a\0bc\0", 6), 0);
  const CLRegValue value = far.ReadBinary("Big", nullptr, 0);
  ASSERT_EQ(value.size, big.size());
  EXPECT_EQ(std::memcmp(value.data, big.data(), big.size()), 0);
  EXPECT_FALSE(far.WriteDword("Votes", 8)) << "opened for reading only";

  CLRegKey here(kKey, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(here.ReadDword("Votes", 0), 7u) << "not written to the server's registry";
}

TEST_F(RemoteRegistryTest, MissingKeysAndValuesGiveTheirStatus) {
  CLRegKey missingKey(kNode, "Nowhere", RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(missingKey.Status(), RKS_NOT_FOUND);
  EXPECT_FALSE(missingKey.IsOpen());
  EXPECT_EQ(missingKey.ReadDword("Votes", 9), 9u);

  CLRegKey far(kNode, kKey, RK_ROOT_ENGINE, kAll);
  ASSERT_TRUE(far.WriteString("Name", "north"));
  EXPECT_EQ(far.ReadDword("Absent", 9), 9u);
  EXPECT_EQ(far.Status(), RKS_NOT_FOUND);
  EXPECT_EQ(far.ReadDword("Name", 9), 9u);
  EXPECT_EQ(far.Status(), RKS_WRONG_TYPE);
  EXPECT_TRUE(far.DeleteValue("Name"));
  EXPECT_STREQ(far.ReadString("Name", "gone"), "gone");
  EXPECT_EQ(far.Status(), RKS_NOT_FOUND);

  CLRegKey createOnly(kNode, kKey, RK_ROOT_ENGINE, RK_CREATE);
  EXPECT_EQ(createOnly.Status(), RKS_EXISTS);
}

TEST_F(RemoteRegistryTest, SubKeysAreEnumeratedAndDeletedAsATree) {
  CLRegKey far(kNode, kKey, RK_ROOT_ENGINE, kAll);
  ASSERT_TRUE(far.Ok());
  ASSERT_TRUE(far.WriteDword("One", 1));
  ASSERT_TRUE(far.WriteDword("Two", 2));
  for (const char* path : {"A", "B\\C"}) ASSERT_TRUE(CLRegKey(path, far, kAll).Ok()) << path;

  std::vector<std::string> keys;
  while (const char* name = far.EnumKey()) keys.emplace_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B"}));
  std::vector<std::string> values;
  while (const char* name = far.EnumValue()) values.emplace_back(name);
  EXPECT_EQ(values, (std::vector<std::string>{"One", "Two"}));
  platform::RegKeyInfo info;
  ASSERT_TRUE(far.QueryInfo(&info));
  EXPECT_EQ(info.subKeys, 2u);
  EXPECT_EQ(info.values, 2u);

  EXPECT_FALSE(far.DeleteSubKey("B")) << "a key with sub-keys was deleted";
  EXPECT_TRUE(far.DeleteTree());
  CLRegKey here(kKey, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(here.EnumKey(), nullptr);
  EXPECT_EQ(here.ReadDword("Two", 0), 2u) << "DeleteTree keeps the key's own values";
}

// Connections are kept per node name, so the node is named anew for a connection of its own.
TEST_F(RemoteRegistryTest, AConnectionOfAnotherCloudIsRefused) {
  const std::string other = testsupport::TestMachineRoot() + "/other-keys";
  mkdir(other.c_str(), 0700);
  std::string key;
  ASSERT_EQ(com::GenerateKey(&key), com::KeyStatus::kOk);
  ASSERT_EQ(com::InstallOnlyKey(other, key), com::KeyStatus::kOk);
  testsupport::UseLoopbackIdentity(other);
  CLRegKey far("stranger-node", kKey, RK_ROOT_ENGINE, kAll);
  EXPECT_FALSE(far.IsOpen());
  EXPECT_EQ(far.Status(), RKS_ERROR);
  CLRegKey here(kKey, RK_ROOT_ENGINE, RK_READ);
  EXPECT_EQ(here.Status(), RKS_NOT_FOUND) << "a refused node created the key";
}

// Calls on a key of a server that died fail instead of waiting, and so does a new open.
TEST_F(RemoteRegistryTest, AKilledServerFailsTheCallsOfItsKeys) {
  CLRegKey far(kNode, kKey, RK_ROOT_ENGINE, kAll);
  ASSERT_TRUE(far.WriteDword("Votes", 7));
  server_->Signal(SIGKILL);
  ASSERT_NE(server_->WaitExit(), -1);
  EXPECT_EQ(far.ReadDword("Votes", 9), 9u);
  EXPECT_EQ(far.Status(), RKS_ERROR);
  EXPECT_FALSE(far.WriteDword("Votes", 8));
  CLRegKey again(kNode, kKey, RK_ROOT_ENGINE, RK_READ);
  EXPECT_FALSE(again.IsOpen());
  EXPECT_EQ(again.Status(), RKS_ERROR);
}

}  // namespace
