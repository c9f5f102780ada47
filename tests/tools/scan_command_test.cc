// `trevel scan` and the server's watcher on the pooled drive's administration folder, against
// the stand-in driver: a link put in place of the folder or of "scanfs_state", or a file of
// another user, is refused and nothing is written through it; what the announcement holds (set
// by whoever announced, perhaps another node) reaches the terminal escaped.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "common/admin_data.h"
#include "common/pavfs_request.h"
#include "common/regkey.h"
#include "common/scanfs_state.h"
#include "common/trevel_drive.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunTrevel;

constexpr char kLetter = 'S';

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ScanCommandTest : public ::testing::Test {
 protected:
  // One driver for the suite: this process keeps its connection to the driver once it has one.
  static void SetUpTestSuite() {
    driver_ = std::make_unique<testsupport::Program>(PAVFSD_BIN, testsupport::TestMachineRoot());
    ASSERT_TRUE(testsupport::WaitFor([] { return fs::exists(platform::RunDir() + "/PavfsIFS"); }))
        << driver_->Stderr();
  }
  static void TearDownTestSuite() {
    driver_->Signal(SIGTERM);
    static_cast<void>(driver_->WaitExit());
    driver_.reset();
  }

  void SetUp() override {
    testsupport::ClearRegistry();
    fs::remove_all(drive_);
    fs::remove_all(elsewhere_);
    fs::create_directories(drive_);
    fs::create_directories(elsewhere_);
    const std::string key = std::string(CL_FILESYS_TREVELDRIVES_KEY) + "\\" + kLetter;
    ASSERT_TRUE(CLRegKey(key.c_str(), RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE).Ok());
  }

  // What the server's watcher meets: the error of opening the file as it does, 0 when it opens.
  static uint32_t ServerOpenError() {
    try {
      CLScanFsState state;
      state.SetMountWait({0, 0});
      state.Open(true);
      state.Close();
      return 0;
    } catch (const CLAdminDataException& e) {
      return e.Error();
    }
  }

  const fs::path drive_ = PooledDriveFolder(kLetter);
  const fs::path folder_ = drive_ / kAdminDataFolder;
  const fs::path elsewhere_ = fs::path(testsupport::TestMachineRoot()) / "elsewhere";
  static inline std::unique_ptr<testsupport::Program> driver_;
};

TEST_F(ScanCommandTest, ALinkInPlaceOfTheAdministrationFolderIsRefused) {
  fs::create_directory_symlink(elsewhere_, folder_);
  const testsupport::CliRun announced = RunTrevel({"scan", "announce"});
  EXPECT_NE(announced.status, 0) << announced.out;
  EXPECT_EQ(ServerOpenError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs::is_empty(elsewhere_)) << "written through the link";
  char value[4];
  EXPECT_LT(getxattr(elsewhere_.c_str(), "user.trevel.hidden", value, sizeof value), 0) << "marked through the link";
}

TEST_F(ScanCommandTest, ALinkInPlaceOfTheAnnouncementIsRefused) {
  fs::create_directories(folder_);
  const fs::path victim = elsewhere_ / "victim";
  std::ofstream(victim) << "victim";
  fs::create_symlink(victim, folder_ / kScanFsStateFile);
  const testsupport::CliRun announced = RunTrevel({"scan", "announce"});
  EXPECT_NE(announced.status, 0) << announced.out;
  EXPECT_EQ(ServerOpenError(), platform::kErrorAccessDenied);
  EXPECT_EQ(Contents(victim), "victim");
  char value[4];
  EXPECT_LT(getxattr(victim.c_str(), "user.trevel.hidden", value, sizeof value), 0);
}

TEST_F(ScanCommandTest, AnAnnouncementOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the file to another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(RunTrevel({"scan", "announce"}).status, 0);
  ASSERT_EQ(chown((folder_ / kScanFsStateFile).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_EQ(ServerOpenError(), platform::kErrorAccessDenied);
  EXPECT_NE(RunTrevel({"scan", "show"}).status, 0);
  ASSERT_EQ(chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(chown((folder_ / kScanFsStateFile).c_str(), 0, 0), 0);
  EXPECT_EQ(ServerOpenError(), platform::kErrorAccessDenied) << "a folder of another user";
}

TEST_F(ScanCommandTest, TheAnnouncementIsShownEscaped) {
  ASSERT_EQ(RunTrevel({"scan", "announce", "--kind", "2", "--message", "\x1b]0;owned\x07\x1b[2Jcleared"}).status, 0);
  const testsupport::CliRun shown = RunTrevel({"scan", "show"});
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("message: \\x1b]0;owned\\x07\\x1b[2Jcleared\n"), std::string::npos) << shown.out;
}

}  // namespace
