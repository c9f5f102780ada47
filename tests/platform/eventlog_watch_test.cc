// Change notification of the event log store: a reader wakes for appends to the store and for a
// rewritten store renamed over it, not for other files of the folder, and a cancel descriptor
// ends its wait.
#include "platform/eventlog_watch.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/eventlog.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "tests/platform/store_records.h"

namespace platform {
namespace {

// Long enough for any machine; the waits end as soon as the change arrives.
constexpr uint32_t kPatienceMs = 30000;

class EventStoreWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = testing::TempDir() + "/eventwatch-" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_path = m_dir + "/Vortan.evt";
    ASSERT_EQ(EventStoreWatcher::Open(m_path, &m_watcher), kErrorSuccess);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  void Append(const char* text) {
    std::unique_ptr<EventStoreWriter> writer;
    ASSERT_EQ(EventStoreWriter::Open(storetest::TestStore(m_path), storetest::kUnreachedBound,
                                     &writer),
              kErrorSuccess);
    ASSERT_EQ(writer->Append(storetest::MakeRecord(text)), kErrorSuccess);
  }

  std::string m_dir;
  std::string m_path;
  std::optional<EventStoreWatcher> m_watcher;
};

TEST_F(EventStoreWatchTest, WakesForAnAppendFromAnotherThread) {
  EXPECT_EQ(m_watcher->Wait(0), kErrorWaitTimeout);
  std::thread writer([this] { Append("created and written"); });
  EXPECT_EQ(m_watcher->Wait(kPatienceMs), kErrorSuccess);
  writer.join();
  Append("again");
  EXPECT_EQ(m_watcher->Wait(kEventWatchForever), kErrorSuccess);
}

TEST_F(EventStoreWatchTest, OtherFilesOfTheFolderDoNotCount) {
  std::ofstream(m_dir + "/other.log") << "not the store";
  EXPECT_EQ(m_watcher->Wait(0), kErrorWaitTimeout);
  Append("store");
  std::ofstream(m_dir + "/other.log") << "more";
  EXPECT_EQ(m_watcher->Wait(0), kErrorSuccess);
  EXPECT_EQ(m_watcher->Wait(0), kErrorWaitTimeout);  // the notifications were taken
}

// A store kept within its bound is replaced by a rename of a file written beside it: the writing
// of that file does not wake the reader, its arrival under the store's name does.
TEST_F(EventStoreWatchTest, WakesWhenARewrittenStoreReplacesTheOld) {
  Append("old");
  EXPECT_EQ(m_watcher->Wait(0), kErrorSuccess);
  std::ofstream(m_path + ".new") << "rewritten";
  EXPECT_EQ(m_watcher->Wait(0), kErrorWaitTimeout);
  std::filesystem::rename(m_path + ".new", m_path);
  EXPECT_EQ(m_watcher->Wait(kPatienceMs), kErrorSuccess);
}

TEST_F(EventStoreWatchTest, CancelDescriptorEndsTheWait) {
  UniqueFd cancel(eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(cancel);
  std::thread canceller([&cancel] {
    const uint64_t one = 1;
    EXPECT_EQ(write(cancel.Get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  EXPECT_EQ(m_watcher->Wait(kEventWatchForever, cancel.Get()), kErrorCancelled);
  canceller.join();
}

TEST(EventStoreWatch, FolderMustExist) {
  std::optional<EventStoreWatcher> watcher;
  EXPECT_EQ(EventStoreWatcher::Open(testing::TempDir() + "/no-such-folder/Vortan.evt", &watcher),
            kErrorFileNotFound);
  EXPECT_FALSE(watcher.has_value());
}

}  // namespace
}  // namespace platform
