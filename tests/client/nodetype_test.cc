// The node type from the "ProductType" value of a real registry.
#include "client/nodetype.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/regkey.h"
#include "node/nodefacts.h"
#include "platform/registry.h"
#include "tests/support/machine_root.h"

namespace {

// Checks how the ProductType string decides the node type, giving each string to
// NodeTypeFromProductType directly and then to NodeTypeOfThisHost by way of the registry, so that
// both must agree. Every test starts with the ProductOptions key removed, and Store creates it
// again when a value is needed.
constexpr char kProductOptions[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

class NodeTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No RK_CREATE: an absent key leaves nothing to clear.
    CLRegKey key(kProductOptions, RK_ROOT_MACHINE, RK_WRITE | RK_OPEN);
    if (key.Ok()) key.DeleteTree();
  }
  void Store(uint32_t type, const void* data, uint32_t size) {
    CLRegKey key(kProductOptions, RK_ROOT_MACHINE, RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(key.Ok());
    ASSERT_TRUE(key.WriteValue("ProductType", type, data, size));
  }
};

TEST_F(NodeTypeTest, ProductTypeDecidesWithoutRegardToCase) {
  struct Case {
    const char* productType;
    uint32_t type;
  } cases[] = {
      {"WinNT", NODE_TYPE_NT_WORKSTATION},   {"WINNT", NODE_TYPE_NT_WORKSTATION},
      {"ServerNT", NODE_TYPE_NT_SERVER},     {"servernt", NODE_TYPE_NT_SERVER},
      {"LanmanNT", NODE_TYPE_NT_SERVER},     {"WinNT2", NODE_TYPE_UNKNOWN},
      {"Server", NODE_TYPE_UNKNOWN},         {"", NODE_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NodeTypeFromProductType(c.productType), c.type) << c.productType;
    // The size includes the terminating zero, so "WinNT" is stored as 6 bytes.
    Store(platform::kRegSz, c.productType, static_cast<uint32_t>(strlen(c.productType) + 1));
    EXPECT_EQ(NodeTypeOfThisHost(), c.type) << c.productType;
  }
}

TEST_F(NodeTypeTest, MissingOrUnreadableIsUnknown) {
  EXPECT_EQ(NodeTypeFromProductType(nullptr), NODE_TYPE_UNKNOWN);
  EXPECT_EQ(NodeTypeOfThisHost(), NODE_TYPE_UNKNOWN) << "no key";
  const uint32_t dword = 1;
  // The value exists under the right name, so only its registry type can make the result unknown.
  Store(platform::kRegDword, &dword, sizeof dword);
  EXPECT_EQ(NodeTypeOfThisHost(), NODE_TYPE_UNKNOWN) << "not a string";
}

}  // namespace
