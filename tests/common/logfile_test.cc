/*
 * Checks how log paths are built, how old logs are rotated, and what reaches a log file or a log
 * sink. The fixture gives each test a folder named after it and records that folder in the
 * registry as the root directory, which is where the logging code then puts its files. Tests
 * prepare earlier files with Touch, run the logging code, and compare the results through Path and
 * Read. Settings go through the registry as well, so they have to be written before the call that
 * reads them.
 */
#include "common/logfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/logpath.h"
#include "common/logprintf.h"
#include "common/regkey.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace fs = std::filesystem;

namespace {

class LogTest : public ::testing::Test {
 protected:
  // The registry is cleared first; done later, the clearing would take the new RootDirectory with
  // it.
  void SetUp() override {
    testsupport::ClearRegistry();
    folder_ = fs::path(testsupport::TestMachineRoot()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(folder_);
    SetRootDirectory(folder_.string() + "/");
  }

  // A failed ASSERT in this helper leaves the helper, not the test, which then runs on without the
  // setting.
  static void SetRootDirectory(const std::string& folder) {
    CLRegKey key("Software\\Tarvo\\Trevel\\Configuration", RK_ROOT_MACHINE, RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(key.WriteString("RootDirectory", folder.c_str()));
  }

  static void SetUtility(const char* name, uint32_t value) {
    CLRegKey key("Utilities", RK_ROOT_COMPONENTS, RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(key.WriteDword(name, value));
  }

  void Touch(const std::string& name, const std::string& text = "") const {
    std::ofstream(folder_ / name) << text;
  }

  // A missing file reads as an empty string, so a test that expects some text to be absent also
  // passes when the file was never made.
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

// A name that starts with a dot is appended to the program name, a null one stands for ".log", and
// another name such as "fixed.txt" replaces the program name altogether.
TEST_F(LogTest, MakeLogPathNamesTheProgramFileInTheRootDirectory) {
  char path[260];
  ASSERT_EQ(MakeLogPath(path, sizeof path, ".trc", LOGPATH_PLAIN), 0u);
  EXPECT_EQ(std::string(path), Path("common_test.trc")) << "no second separator after '/'";
  ASSERT_EQ(MakeLogPath(path, sizeof path, nullptr, LOGPATH_PLAIN), 0u);
  EXPECT_EQ(std::string(path), Path("common_test.log"));
  ASSERT_EQ(MakeLogPath(path, sizeof path, "fixed.txt", LOGPATH_PLAIN), 0u);
  EXPECT_EQ(std::string(path), Path("fixed.txt"));

  SetRootDirectory(folder_.string());
  ASSERT_EQ(MakeLogPath(path, sizeof path, ".trc", LOGPATH_PLAIN), 0u);
  EXPECT_EQ(std::string(path), Path("common_test.trc")) << "a separator is added";

  // The length here leaves out the terminating zero, so a buffer of exactly this size is one too
  // small. Numbered mode asks for more: 12 bytes beyond the length still overflow, though no
  // earlier file exists that would call for a number.
  const size_t exact = Path("common_test.trc").size();
  EXPECT_EQ(MakeLogPath(path, exact, ".trc", LOGPATH_PLAIN), platform::kErrorBufferOverflow);
  EXPECT_EQ(MakeLogPath(path, exact + 1, ".trc", LOGPATH_PLAIN), 0u);
  EXPECT_EQ(MakeLogPath(path, exact + 12, ".trc", LOGPATH_NUMBERED), platform::kErrorBufferOverflow);
}

// The present file takes over the ".old" name and the previous old copy is lost, which leaves the
// returned path free for a new file.
TEST_F(LogTest, MakeLogPathKeepsOneOldCopy) {
  Touch("common_test.trc", "new");
  Touch("common_test.trc.old", "older");
  char path[260];
  ASSERT_EQ(MakeLogPath(path, sizeof path, ".trc", LOGPATH_OLD), 0u);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Read("common_test.trc.old"), "new");
}

// The new number is one above the highest present, not the first gap: with .1 and .7 there it is
// 8. The bare name is used while no such file exists.
TEST_F(LogTest, MakeLogPathNumbersGenerations) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {{}, "X.Log"},
      {{"X.Log"}, "X.Log.1"},
      {{"X.Log", "X.Log.1", "X.Log.7"}, "X.Log.8"},
      {{"X.Log", "X.Log.3x"}, "X.Log.1"},  // anything after the digits counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Files left by the case before would raise the next number, so every case starts with an
    // empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    for (const std::string& name : c.present) Touch(name);
    char path[260];
    ASSERT_EQ(MakeLogPath(path, sizeof path, "X.Log", LOGPATH_NUMBERED), 0u);
    EXPECT_EQ(std::string(path), Path(c.expected));
  }
}

class CapturingSink final : public CLLogSink {
 public:
  void Write(const char* line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Text is cut to 338 characters before the newline is added, and a line that already ends in one
// gets no second.
TEST_F(LogTest, LogPrintfCutsLongTextAndEndsEveryLine) {
  CapturingSink sink;
  SetLogSink(&sink);
  LogPrintf("%s", std::string(400, 'a').c_str());
  LogPrintf("short %d\n", 7);
  LogPrintf("no newline");
  // The sink is a local object, so it is taken out before the first ASSERT can leave the test and
  // destroy it.
  SetLogSink(nullptr);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0], std::string(338, 'a') + "\n");
  EXPECT_EQ(sink.lines[1], "short 7\n");
  EXPECT_EQ(sink.lines[2], "no newline\n");
}

TEST_F(LogTest, DisableLoggingSilencesLogPrintf) {
  // The setting is read once per process, so the check runs in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The sink lives in the child process, so the result comes back as the exit code: 0 when no line
  // arrived, 1 when one did.
  EXPECT_EXIT(
      {
        SetUtility("DisableLogging", 1);
        CapturingSink sink;
        SetLogSink(&sink);
        LogPrintf("dropped\n");
        std::exit(sink.lines.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The file has a stamp, two spaces and the prefix before each line, while LastLine() gives the
// bare text. The header gets its newline added, and the closing mark ends the file without one.
TEST_F(LogTest, LogFileWritesStampedPrefixedLinesAndClosesWithAMark) {
  CLLogFile log("T: ", nullptr, ".Log", 1, 5);
  log.SetHeader("header line");
  ASSERT_TRUE(log.Open(LOGOPEN_CREATE, LOGROT_NONE));
  EXPECT_EQ(log.Path(), Path("common_test.Log"));
  log.Write("first\n");
  log.Write("second\n");
  EXPECT_EQ(log.LastLine(), "second\n");
  log.Close();
  const std::string text = Read("common_test.Log");
  EXPECT_NE(text.find("  T: header line\n"), std::string::npos);
  EXPECT_NE(text.find("  T: first\n"), std::string::npos);
  EXPECT_LT(text.find("header line"), text.find("first"));
  EXPECT_TRUE(text.ends_with("  T: second\nLog file closed.")) << text;
}

// A line is written when the filter is below the debug level, yet filter 5 stays silent even at
// level 9. All cases share one file, so LOGOPEN_CREATE has to start it empty or a silent case
// would find the line of an earlier one.
TEST_F(LogTest, LevelsFilterLinesButNotTheLastLineCopy) {
  struct Case {
    uint32_t filter, debug;
    bool written;
  } cases[] = {{1, 5, true}, {4, 5, true}, {5, 5, false}, {5, 9, false}, {1, 1, false}, {3, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.filter) + "/" + std::to_string(c.debug));
    CLLogFile log("L: ", nullptr, ".lvl", c.filter, c.debug);
    ASSERT_TRUE(log.Open(LOGOPEN_CREATE, LOGROT_NONE));
    log.Write("line\n");
    log.Close();
    EXPECT_EQ(Read("common_test.lvl").find("line") != std::string::npos, c.written);
  }
}

TEST_F(LogTest, OpenRotatesEarlierFiles) {
  Touch("common_test.Log", "one");
  {
    CLLogFile log;
    ASSERT_TRUE(log.Open(LOGOPEN_CREATE, LOGROT_OLD));
  }
  EXPECT_EQ(Read("common_test.Log.old"), "one");

  Touch("gen.Log", "base");
  Touch("gen.Log.4", "four");
  CLLogFile numbered("N: ", nullptr, "gen.Log", 1, 5);
  ASSERT_TRUE(numbered.Open(LOGOPEN_CREATE, LOGROT_NUMBERED));
  EXPECT_EQ(numbered.Path(), Path("gen.Log.5"));
  // Closing comes before Maintain, as rotating a log that is still open gives kErrorOpenFiles.
  numbered.Close(LOGCLOSE_NOTHING);
  EXPECT_EQ(numbered.Maintain(LOGMAINT_PRUNE), 0u);
  EXPECT_FALSE(fs::exists(Path("gen.Log.4")));
  EXPECT_TRUE(fs::exists(Path("gen.Log.5"))) << "the current file stays";
  EXPECT_TRUE(fs::exists(Path("gen.Log")));
  EXPECT_EQ(numbered.Maintain(LOGMAINT_ROTATE), 0u);
  EXPECT_TRUE(fs::exists(Path("gen.Log.6")));
}

// Appending needs the old text in place, so rotation copies the file here instead of moving it.
// Closing with LOGCLOSE_MOVE then moves the whole file over that copy, which is why the moved text
// still begins with "before".
TEST_F(LogTest, PathNameSettingReplacesThePathAndAppendKeepsACopy) {
  const std::string fixed = Path("fixed.txt");
  Touch("fixed.txt", "before\n");
  {
    CLRegKey key("Utilities", RK_ROOT_COMPONENTS, RK_WRITE | RK_CREATE | RK_OPEN);
    ASSERT_TRUE(key.WriteString("PathName", fixed.c_str()));
  }
  CLLogFile log;
  ASSERT_TRUE(log.Open(LOGOPEN_APPEND, LOGROT_OLD));
  EXPECT_EQ(log.Path(), fixed);
  EXPECT_EQ(Read("fixed.txt.old"), "before\n");
  EXPECT_EQ(log.Maintain(LOGMAINT_ROTATE), platform::kErrorOpenFiles);
  log.Write("after\n");
  log.Close(LOGCLOSE_MOVE);
  EXPECT_FALSE(fs::exists(fixed));
  const std::string moved = Read("fixed.txt.old");
  EXPECT_EQ(moved.rfind("before\n", 0), 0u);
  EXPECT_NE(moved.find("ML: after\n"), std::string::npos);
}

// Write keeps the last line in memory even when no file could be opened.
TEST_F(LogTest, DisabledLogFileDoesNotOpen) {
  SetUtility("DisableLogging", 1);
  CLLogFile log;
  EXPECT_FALSE(log.Open(LOGOPEN_CREATE, LOGROT_NONE));
  log.Write("kept\n");
  EXPECT_EQ(log.LastLine(), "kept\n");
}

}  // namespace
