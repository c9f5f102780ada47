#include "tests/support/machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/syscall.h"

namespace testsupport {
namespace {

std::string g_root;

class MachineRootEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "trevel-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    g_root = pattern;
    setenv("TREVEL_ROOT", g_root.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MachineRootEnvironment);

void DeleteBelow(platform::Registry& reg, const platform::RegKey& key) {
  std::string name;
  while (reg.EnumKey(key, 0, &name) == platform::kErrorSuccess) {
    platform::RegKey sub;
    ASSERT_EQ(reg.OpenKey(key, name, platform::kRegAccessRead | platform::kRegAccessWrite, &sub), 0u);
    DeleteBelow(reg, sub);
    ASSERT_EQ(reg.DeleteKey(key, name), 0u);
  }
}

}  // namespace

const std::string& TestMachineRoot() { return g_root; }

void ClearRegistry() {
  platform::Registry* reg = platform::Registry::Local();
  ASSERT_NE(reg, nullptr);
  DeleteBelow(*reg, reg->Root(platform::RegRoot::kLocalMachine));
  DeleteBelow(*reg, reg->Root(platform::RegRoot::kCurrentUser));
}

}  // namespace testsupport
