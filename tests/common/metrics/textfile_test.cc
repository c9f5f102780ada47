#include "common/metrics/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/metrics/publisher.h"
#include "common/regkey.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;

class TextfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ClearRegistry();
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(m_folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return fs::exists(m_folder + "/" + name); }
  size_t FileCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
  }
  // Polls `condition` until it holds or a generous deadline passes.
  template <typename F>
  bool WaitFor(F condition) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  const std::string m_folder = testsupport::TestMachineRoot() + "/textfile";
};

TEST_F(TextfileTest, TheFolderComesFromTheRegistry) {
  EXPECT_EQ(ReadTextfileDirectory(), kDefaultTextfileDirectory);
  CLRegKey key(kMetricsKey, RK_ROOT_COMPONENTS, RK_WRITE | RK_CREATE | RK_OPEN);
  ASSERT_TRUE(key.WriteString(kTextfileDirectoryValue, "/srv/node7/textfile"));
  EXPECT_EQ(ReadTextfileDirectory(), "/srv/node7/textfile");
  // An empty string stored (WriteString would delete the value instead).
  ASSERT_TRUE(key.WriteValue(kTextfileDirectoryValue, platform::kRegSz, "", 1));
  EXPECT_EQ(ReadTextfileDirectory(), "");
  EXPECT_FALSE(TextfileDirectoryExists(""));
}

// Each write replaces the whole file, readable by the collector, and leaves no temporary behind.
TEST_F(TextfileTest, WritesReplaceTheFileWhole) {
  ASSERT_EQ(WriteTextfile(m_folder, "p.prom", "a 1\n"), platform::kErrorSuccess);
  ASSERT_EQ(WriteTextfile(m_folder, "p.prom", "b 2\n"), platform::kErrorSuccess);
  EXPECT_EQ(Read("p.prom"), "b 2\n");
  EXPECT_EQ(FileCount(), 1u);
  struct stat info {};
  ASSERT_EQ(stat((m_folder + "/p.prom").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(WriteTextfile(m_folder + "/missing", "p.prom", "a 1\n"), platform::kErrorPathNotFound);
  EXPECT_EQ(RemoveTextfile(m_folder, "p.prom"), platform::kErrorSuccess);
  EXPECT_EQ(RemoveTextfile(m_folder, "p.prom"), platform::kErrorSuccess);
  EXPECT_EQ(FileCount(), 0u);
}

// The publisher writes at once, again on a change, and removes its file when it stops; while the
// folder is missing it builds nothing, and it begins once the folder is there. Started again, it
// writes the file again.
TEST_F(TextfileTest, ThePublisherFollowsTheText) {
  fs::remove_all(m_folder);
  std::atomic<int> value{1};
  std::atomic<int> renders{0};
  TextfilePublisher publisher(m_folder, "p.prom", [&] {
    ++renders;
    return "v " + std::to_string(value.load()) + "\n";
  }, PublisherTiming{std::chrono::milliseconds(5), std::chrono::milliseconds(60000)});
  publisher.Start();
  ASSERT_TRUE(WaitFor([&] { return publisher.Samples() >= 2; }));
  EXPECT_EQ(renders.load(), 0);
  fs::create_directories(m_folder);
  EXPECT_TRUE(WaitFor([&] { return Read("p.prom") == "v 1\n"; }));
  value = 2;
  EXPECT_TRUE(WaitFor([&] { return Read("p.prom") == "v 2\n"; }));
  publisher.Stop();
  EXPECT_EQ(FileCount(), 0u);
  publisher.Start();
  EXPECT_TRUE(WaitFor([&] { return Read("p.prom") == "v 2\n"; })) << "started again after a stop";
  publisher.Stop();
  EXPECT_EQ(FileCount(), 0u);
}

// An unchanged text is written again once the refresh interval has passed, so that the file's
// time shows the program alive.
TEST_F(TextfileTest, AnUnchangedTextIsRefreshed) {
  TextfilePublisher publisher(m_folder, "p.prom", [] { return std::string("v 1\n"); },
                              PublisherTiming{std::chrono::milliseconds(5), std::chrono::milliseconds(20)});
  publisher.Start();
  ASSERT_TRUE(WaitFor([&] { return Exists("p.prom"); }));
  const fs::file_time_type first = fs::last_write_time(m_folder + "/p.prom");
  EXPECT_TRUE(WaitFor([&] { return fs::last_write_time(m_folder + "/p.prom") != first; }));
}

}  // namespace
}  // namespace metrics
