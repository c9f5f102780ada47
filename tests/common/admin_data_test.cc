// The administration data files against the real stand-in driver (pavfsd) in the test's machine
// root: finding and waiting for the pooled drive, the hidden folder, the exclusive open, the
// delayed close and its cancelling, loading and storing, and a second process held out.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/admin_data.h"
#include "common/logprintf.h"
#include "common/pavfs_api.h"
#include "common/regkey.h"
#include "common/scanfs_state.h"
#include "platform/file_attributes.h"
#include "platform/host.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace {

using testsupport::Program;
using testsupport::TestMachineRoot;
using testsupport::WaitFor;

// The expected file set name TREVEL_P below spells this letter out, so the two must be changed
// together.
constexpr char kLetter = 'P';
// Short waits for a drive that never mounts: IsDriveMounted's delay is a parameter.
constexpr CLMountWait kShortWait{2, 10};

// Keeps the log lines so that tests can count them. The mutex is needed because a delayed close
// can log while the test is counting.
class LogLines final : public CLLogSink {
 public:
  void Write(const char* line) override {
    std::lock_guard lock(m_lock);
    // Cuts off the last character, the line end. A line must have at least one character, as the
    // length would wrap around at 0.
    m_lines.emplace_back(line, std::strlen(line) - 1);
  }
  size_t Count(const std::string& prefix) const {
    std::lock_guard lock(m_lock);
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test.
    return std::count_if(m_lines.begin(), m_lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  void Clear() {
    std::lock_guard lock(m_lock);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Data of one string; Load and Store count their calls.
class CountedData final : public CLAdminData {
 public:
  explicit CountedData(const std::string& name) : CLAdminData(name) {}
  // Cancels here, while the object is still a CountedData. Once this destructor has finished, a
  // delayed close could no longer reach this class's Store.
  ~CountedData() override { CancelPendingClose(); }
  void Change() { m_dirty = true; }
  int loads = 0;
  int stores = 0;

 protected:
  void Load() override { ++loads; }
  void Store() override {
    ++stores;
    // Each store writes one byte, so the file's size shows whether data was written.
    static_cast<void>(::write(FileHandle(), "x", 1));
  }
};

class AdminDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registry and drive folders are emptied before the driver starts, so nothing from an earlier
    // test is visible to it.
    testsupport::ClearRegistry();
    std::filesystem::remove_all(TestMachineRoot() + "/drives");
    SetLogSink(&log);
    StartDriver();
  }
  // The sink is a member of the fixture and has to be unset before the fixture is destroyed.
  void TearDown() override { SetLogSink(nullptr); }

  void StartDriver() {
    driver = std::make_unique<Program>(PAVFSD_BIN, TestMachineRoot());
    // The driver counts as started once this path exists. A test that went on earlier could find
    // it unreachable.
    ASSERT_TRUE(WaitFor([] { return std::filesystem::exists(platform::RunDir() + "/PavfsIFS"); }))
        << driver->Stderr();
  }

  void StopDriver() {
    driver->Signal(SIGTERM);
    // A status of 0 shows that the driver handled the signal and ended in order.
    ASSERT_EQ(driver->WaitExit(), 0);
  }

  // The drive's sub-key, and its folder (mounted) when asked.
  static void GiveDrive(bool mounted) {
    const std::string key = std::string(CL_FILESYS_TREVELDRIVES_KEY) + "\\" + kLetter;
    CLRegKey drive(key.c_str(), RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    ASSERT_TRUE(drive.Ok());
    // The folder is what makes the drive count as mounted. With the sub-key alone, the drive has a
    // letter but stays unmounted.
    if (mounted) std::filesystem::create_directories(PooledDriveFolder(kLetter));
  }

  static std::string FileOnDrive(const std::string& name) {
    return PooledDriveFolder(kLetter) + "/" + kAdminDataFolder + "/" + name;
  }

  // Turns the exception into a number that can be compared, with 0 for success. Any other
  // exception type passes through and fails the test.
  static uint32_t OpenError(CLAdminData& data, bool create) {
    try {
      data.Open(create);
      return 0;
    } catch (const CLAdminDataException& e) {
      return e.Error();
    }
  }

  LogLines log;
  std::unique_ptr<Program> driver;
};

TEST_F(AdminDataTest, WithoutADriveSubkeyTheLetterIsZeroAndOpenFailsAfterTheMountRetries) {
  CountedData data("a.dat");
  // A letter of zero adds no character, so the path starts with the colon.
  EXPECT_EQ(data.PathName(), ":/Tarvo System/a.dat");
  EXPECT_EQ(log.Count("CL_FILESYS_TREVELDRIVES_KEY has no subkeys -- Trevel drive letter inaccessible"), 1u);
  data.SetMountWait(kShortWait);
  log.Clear();
  EXPECT_EQ(OpenError(data, true), kPavfsNotMounted);
  EXPECT_EQ(log.Count("Trevel drive isn't mounted, error = e7770002"), 3u) << "one query and two retries";
  // The sleep follows each failed query, the last one included: three queries, three sleeps, and
  // only then the timeout.
  EXPECT_EQ(log.Count("Sleep 10 ms, try again!"), 3u);
  EXPECT_EQ(log.Count("Timeout waiting for the Trevel drive"), 1u);
  EXPECT_FALSE(data.IsOpen());
}

// The drive-scan watcher's stop ends a wait for the drive that would otherwise never end.
TEST_F(AdminDataTest, AStopEndsAMountWaitThatWouldGoOnForEver) {
  GiveDrive(false);
  CountedData data("a.dat");
  std::optional<platform::Event> stop = platform::Event::Create(platform::ResetMode::kManual);
  ASSERT_TRUE(stop.has_value());
  data.SetMountWait({-1, 10, &*stop});
  log.Clear();
  std::thread stopper([&] {
    static_cast<void>(WaitFor([&] { return log.Count("Sleep 10 ms, try again!") >= 2; }));
    stop->Set();
  });
  EXPECT_EQ(OpenError(data, true), kPavfsNotMounted);
  stopper.join();
  EXPECT_EQ(log.Count("Timeout waiting for the Trevel drive"), 1u);
  EXPECT_FALSE(data.IsOpen());
}

TEST_F(AdminDataTest, DriveQueriesTellMountedNotMountedAndUnreachable) {
  GiveDrive(false);
  CLTrevelDrive drive;
  EXPECT_EQ(drive.GetDriveLetter(), kLetter);
  log.Clear();
  EXPECT_FALSE(drive.IsDriveMounted(0, 10));
  EXPECT_EQ(log.Count("Trevel drive isn't mounted"), 1u) << "no tries: exactly one query";
  EXPECT_EQ(log.Count("Sleep"), 0u);

  // The running driver notices the new folder at the next query; it needs no restart.
  std::filesystem::create_directories(PooledDriveFolder(kLetter));
  EXPECT_TRUE(drive.IsDriveMounted(0, 10));
  char fileSet[16];
  char root[260];
  // The returned length counts the terminating zero: 8 characters and 1 make 9.
  EXPECT_EQ(drive.GetFileSet(fileSet), std::strlen("TREVEL_P") + 1);
  EXPECT_STREQ(fileSet, "TREVEL_P");
  EXPECT_EQ(drive.GetRoot(root), PooledDriveFolder(kLetter).size() + 1);
  EXPECT_EQ(root, PooledDriveFolder(kLetter));

  std::string fileSetName, rootName;
  StopDriver();
  EXPECT_EQ(PavfsApiQueryDrive(kLetter, &fileSetName, &rootName), kPavfsUnreachable);
  StartDriver();
  EXPECT_EQ(PavfsApiQueryDrive(kLetter, &fileSetName, &rootName), 0u) << "a new driver is reached again";
  // The driver is running again, so a letter without a drive is reported as not mounted, not as
  // unreachable.
  EXPECT_EQ(PavfsApiQueryDrive('1', &fileSetName, &rootName), kPavfsNotMounted);
}

TEST_F(AdminDataTest, OpenMakesTheHiddenFolderAndFileAndAnOpenObjectOnlyLogs) {
  GiveDrive(true);
  CountedData data("b.dat");
  ASSERT_EQ(OpenError(data, true), 0u);
  uint32_t attributes = 0;
  ASSERT_EQ(platform::GetFileAttributes(data.Folder(), &attributes), 0u);
  // Compared for equality, so no further attribute may be set.
  EXPECT_EQ(attributes, platform::kFileAttributeDirectory | platform::kFileAttributeHidden);
  ASSERT_EQ(platform::GetFileAttributes(FileOnDrive("b.dat"), &attributes), 0u);
  EXPECT_EQ(attributes, platform::kFileAttributeHidden);
  EXPECT_TRUE(driver->Stderr().find("bypass security: Tarvo System/b.dat\n") != std::string::npos)
      << driver->Stderr();

  log.Clear();
  ASSERT_EQ(OpenError(data, true), 0u);
  EXPECT_EQ(log.Count("\talready opened"), 1u);
  // An object that is already open returns before it asks for the drive.
  EXPECT_EQ(log.Count("IsDriveMounted"), 0u);
  data.Close();
  EXPECT_FALSE(data.IsOpen());
  // Polled, because the driver's output may arrive after Close has returned.
  EXPECT_TRUE(WaitFor([&] { return driver->Stderr().find("restore security: Tarvo System\n") != std::string::npos; }));
}

TEST_F(AdminDataTest, AHeldFileIsRefusedToAnotherOpenOfThisProcessAndOfAnother) {
  GiveDrive(true);
  CLScanFsState held;
  ASSERT_EQ(OpenError(held, true), 0u);
  CLScanFsState other;
  // The sharing violation applies between two objects of one process too, so it does not depend on
  // who holds the file.
  EXPECT_EQ(OpenError(other, false), platform::kErrorSharingViolation);
  const testsupport::CliRun refused = testsupport::RunTrevel({"scan", "announce"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("(error 32 = 0x20)"), std::string::npos) << refused.out;

  // Once the file is released, the same command succeeds. Its process has ended when RunTrevel
  // returns, so the open after it finds the file free.
  held.Close();
  EXPECT_EQ(testsupport::RunTrevel({"scan", "announce", "--delay", "600", "--kind", "1", "--message", "m"}).status, 0);
  ASSERT_EQ(OpenError(other, false), 0u) << "the other process has let it go";
}

TEST_F(AdminDataTest, CloseAfterClosesAtOnceOrLaterAndAnOpenCancelsIt) {
  GiveDrive(true);
  CountedData data("c.dat");
  ASSERT_EQ(OpenError(data, true), 0u);
  data.CloseAfter(0);
  EXPECT_FALSE(data.IsOpen()) << "a delay of 0 closes at once";

  ASSERT_EQ(OpenError(data, true), 0u);
  data.CloseAfter(5000);
  // Opening an object that is already open still has an effect here: it cancels the pending close.
  ASSERT_EQ(OpenError(data, false), 0u);
  ASSERT_TRUE(WaitFor([&] { return log.Count("Aborted close after delay") == 1; }));
  EXPECT_TRUE(data.IsOpen()) << "the open within the delay keeps the file";
  EXPECT_EQ(log.Count("Closing after delay"), 0u);

  data.CloseAfter(20);
  EXPECT_TRUE(WaitFor([&] { return !data.IsOpen(); }));
  EXPECT_EQ(log.Count("Closing after delay"), 1u);
}

TEST_F(AdminDataTest, AnObjectGoesWithItsDelayedCloseStillPending) {
  GiveDrive(true);
  auto data = std::make_unique<CountedData>("d.dat");
  ASSERT_EQ(OpenError(*data, true), 0u);
  // A minute is far longer than the test should take, so the destructor must cancel the delay and
  // not wait for it.
  data->CloseAfter(60000);
  data.reset();
  EXPECT_EQ(log.Count("Aborted close after delay"), 1u);
  CountedData again("d.dat");
  // Opened without leave to create and without a sharing violation: the file exists and the first
  // object no longer holds it.
  EXPECT_EQ(OpenError(again, false), 0u) << "the destructor closed the file";
}

TEST_F(AdminDataTest, ExistsOnAMissingFileIsFalseAndCreatesNothing) {
  GiveDrive(true);
  CountedData missing("e.dat");
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(std::filesystem::exists(FileOnDrive("e.dat")));
  // Exists must not even make the folder, which an open with create would.
  EXPECT_FALSE(std::filesystem::exists(missing.Folder()));
  CountedData made("e.dat");
  made.Attach(true);
  // Closes at once, so that the file is not held when the other object checks for it.
  made.CloseAfter(0);
  EXPECT_TRUE(missing.Exists());
  EXPECT_FALSE(missing.IsOpen());
}

TEST_F(AdminDataTest, DetachStoresOnlyChangedDataAndTheScopeClosesAfterIt) {
  GiveDrive(true);
  CountedData data("f.dat");
  {
    // The scope loads when it is made; at its end it stores if the data changed and then closes,
    // at once because of the delay of 0.
    CLWithAdminData scope(data, true, 0);
    EXPECT_EQ(data.loads, 1);
  }
  EXPECT_EQ(data.stores, 0) << "unchanged data writes nothing";
  // The file was created by the open but never written to.
  EXPECT_EQ(std::filesystem::file_size(FileOnDrive("f.dat")), 0u);
  EXPECT_FALSE(data.IsOpen());
  {
    CLWithAdminData scope(data, true, 0);
    // Only marks the data as changed. The one byte is written when the scope ends.
    data.Change();
  }
  EXPECT_EQ(data.stores, 1);
  EXPECT_EQ(std::filesystem::file_size(FileOnDrive("f.dat")), 1u);
}

TEST_F(AdminDataTest, TheAnnouncementIsStoredInTheArchiveLayout) {
  GiveDrive(true);
  const testsupport::CliRun run = testsupport::RunTrevel({"scan", "announce", "--delay", "600", "--kind", "2",
                                                          "--message", "Scan at noon"});
  ASSERT_EQ(run.status, 0) << run.out;
  // Used only for its computer and user names, which must equal those the command recorded on the
  // same machine.
  CLScanFsState mine;
  std::string expected;
  for (const std::string& text : {mine.ComputerName(), mine.UserName()}) {
    // Each text is stored as one length byte followed by its characters.
    expected.append(1, static_cast<char>(text.size())).append(text);
  }
  // 600 is 0x258, stored in four bytes with the lowest first: 58 02 00 00. The message has 12
  // characters, hence 0C, and the kind 2 follows in four bytes. The explicit length of 4 is needed
  // because append would otherwise stop at the first zero byte.
  expected.append("\x58\x02\x00\x00", 4).append("\x0C" "Scan at noon").append("\x02\x00\x00\x00", 4);
  std::ifstream file(FileOnDrive(kScanFsStateFile), std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, expected);

  const testsupport::CliRun shown = testsupport::RunTrevel({"scan", "show"});
  EXPECT_EQ(shown.out, "computer: " + mine.ComputerName() + "\nuser: " + mine.UserName() +
                           "\ndelay: 600\nkind: 2\nmessage: Scan at noon\n");
}

}  // namespace
