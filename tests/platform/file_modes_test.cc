// The modes a fresh machine root is made with: its folders and its registry database, with the
// database's WAL and shared-memory files, keep other users out from the moment they exist. The
// umask is cleared while the files are made, so the modes seen are the ones asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class FileModesTest : public testing::Test {
 protected:
  void SetUp() override {
    m_previousMask = umask(0);
    m_root = testsupport::TestMachineRoot() + "/fresh/" +
             testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(m_root);
    setenv("TREVEL_ROOT", m_root.c_str(), 1);
  }
  void TearDown() override {
    setenv("TREVEL_ROOT", testsupport::TestMachineRoot().c_str(), 1);
    umask(m_previousMask);
  }

  mode_t m_previousMask = 0;
  std::string m_root;
};

TEST_F(FileModesTest, TheMachineRootAndItsFoldersAreMadeWithTheirModes) {
  const struct {
    std::string path;
    mode_t mode;
  } made[] = {{RunDir(), 0750}, {LogDir(), 0750}, {m_root, 0750}};
  for (const auto& m : made) EXPECT_EQ(ModeOf(m.path), m.mode) << m.path;
}

TEST_F(FileModesTest, TheRegistryDatabaseAndTheFilesBesideItAreReadableByTheGroupOnly) {
  const std::string db = CreateMachineRoot() + "/registry.db";
  uint32_t error = kErrorSuccess;
  const std::unique_ptr<Registry> registry = Registry::OpenFile(db, &error);
  ASSERT_EQ(error, kErrorSuccess);
  for (const std::string& path : {db, db + "-wal", db + "-shm", db + "-gen"}) {
    EXPECT_EQ(ModeOf(path), 0640u) << path;
  }
}

}  // namespace
}  // namespace platform
