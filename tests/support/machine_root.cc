#include "tests/support/machine_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/syscall.h"

namespace testsupport {
namespace {

// The root is made before any ordinary static initialiser runs, so that nothing in a test
// program (a table of cases that computes a status text, say) can open the registry of the real
// machine root by reading it while the program loads.
char g_root[PATH_MAX];
pid_t g_owner = 0;

// A forked death-test child that exits leaves its parent's root alone.
void RemoveRoot() {
  if (getpid() != g_owner) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

__attribute__((constructor(101))) void MakeTestMachineRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(g_root, sizeof g_root, "%s/trevel-test-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (mkdtemp(g_root) == nullptr) {
    std::perror("trevel tests: cannot make a machine root");
    std::_Exit(1);
  }
  setenv("TREVEL_ROOT", g_root, 1);
  g_owner = getpid();
  std::atexit(RemoveRoot);
}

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

const std::string& TestMachineRoot() {
  static const std::string root = g_root;
  return root;
}

void ClearRegistry() {
  platform::Registry* reg = platform::Registry::Local();
  ASSERT_NE(reg, nullptr);
  DeleteBelow(*reg, reg->Root(platform::RegRoot::kLocalMachine));
  DeleteBelow(*reg, reg->Root(platform::RegRoot::kCurrentUser));
}

void StoreConmanParam(const char* name, uint32_t type, const void* data, uint32_t size) {
  platform::Registry* reg = platform::Registry::Local();
  ASSERT_NE(reg, nullptr);
  platform::RegKey key;
  bool existed = false;
  ASSERT_EQ(reg->CreateKey(reg->Root(platform::RegRoot::kLocalMachine),
                           "Software\\Tarvo\\Trevel\\Components\\Engine\\ConmanParams", 0,
                           platform::kRegAccessWrite, &key, &existed),
            0u);
  ASSERT_EQ(reg->SetValue(key, name, type, data, size), 0u);
}

}  // namespace testsupport
