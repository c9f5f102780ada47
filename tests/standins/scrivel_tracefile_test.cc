// The trace library: drive-letter paths land in the log folder, the text of concurrent Trace
// calls arrives whole, a Trace before Init writes nothing, and a bounded file keeps within its
// bound, holding its newest whole lines.
#include "standins/scrivel/tracefile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logpath.h"
#include "platform/string_printf.h"

namespace {

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Newlines are dropped, and a final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TracefileTest, DriveLetterPathsMapIntoTheRootDirectory) {
  struct Case {
    const char* path;
    const char* root;
    const char* expected;
  } const cases[] = {
      {"c:\\harrowd.txt", "/var/lib/trevel/log", "/var/lib/trevel/log/harrowd.txt"},
      {"C:\\harrowd.txt", "/r/log/", "/r/log/harrowd.txt"},
      {"d:\\sub\\dir\\t.txt", "/r", "/r/sub/dir/t.txt"},
      {"z:/forward.txt", "/r", "/r/forward.txt"},
      {"c:\\", "/r", "/r/"},
      {"/tmp/plain.txt", "/r", "/tmp/plain.txt"},
      {"relative.txt", "/r", "relative.txt"},
      {"c:relative.txt", "/r", "c:relative.txt"},
      {"1:\\digit.txt", "/r", "1:\\digit.txt"},
  };
  // A path is mapped only if it starts with a letter, a colon and a slash or backslash. The letter
  // is then dropped, so c: and d: share one root, and backslashes become slashes. Without the
  // separator, or with a digit for the letter, the path comes back unchanged, backslashes
  // included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CLTracefile::MapPath(c.path, c.root), c.expected);
  }
}

// Run in a fresh process, so that no earlier test has opened the trace file.
TEST(TracefileDeathTest, TraceBeforeInitWritesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code tells the outcomes apart: 2 if Init failed, 1 if the file holds text, 0 if it is
  // empty. Text kept back by the early calls and written out by Init would therefore give 1.
  EXPECT_EXIT(
      {
        CLTracefile::Trace("before init %d\n", 1);
        CLTracefile::TimeStamp(1);
        if (CLTracefile::Init("c:\\early.txt", CLTracefile::kTruncate) != 0) std::exit(2);
        std::exit(ReadAll(LogRootDirectory() + "/early.txt").empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(TracefileTest, InitOpensTheMappedFileAndTimeStampMarksIt) {
  ASSERT_EQ(CLTracefile::Init("c:\\harrowd.txt", CLTracefile::kTruncate), 0u);
  CLTracefile::TimeStamp(1);
  CLTracefile::Trace("%s returned %x\n", "CreateEventSubsystem()", 0x80004005u);
  // Read while the trace file is still open, so the text must have reached the file by the time
  // Trace returns.
  const std::vector<std::string> lines = Lines(ReadAll(LogRootDirectory() + "/harrowd.txt"));
  ASSERT_EQ(lines.size(), 2u);
  // Finding the dashes at position 0 is a starts-with test; the rest of the stamp is left
  // unchecked.
  EXPECT_EQ(lines[0].rfind("---- ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "CreateEventSubsystem() returned 80004005");
}

TEST(TracefileTest, AppendModeKeepsEarlierTextAndTruncateStartsAfresh) {
  ASSERT_EQ(CLTracefile::Init("c:\\modes.txt", CLTracefile::kTruncate), 0u);
  CLTracefile::Trace("first run\n");
  // Init is called again with no closing call between, so it must also work while a trace file is
  // already open.
  ASSERT_EQ(CLTracefile::Init("c:\\modes.txt", CLTracefile::kAppend), 0u);
  CLTracefile::Trace("second run\n");
  EXPECT_EQ(ReadAll(LogRootDirectory() + "/modes.txt"), "first run\nsecond run\n");
  ASSERT_EQ(CLTracefile::Init("c:\\modes.txt", CLTracefile::kTruncate), 0u);
  EXPECT_EQ(ReadAll(LogRootDirectory() + "/modes.txt"), "");
}

TEST(TracefileTest, AFileThatCannotBeOpenedFailsInit) {
  // The path maps to a subfolder of the log folder that does not exist, and Init must fail rather
  // than create it.
  EXPECT_NE(CLTracefile::Init("c:\\no-such-folder\\t.txt", CLTracefile::kAppend), 0u);
  EXPECT_NE(CLTracefile::Init("", CLTracefile::kAppend), 0u);
  EXPECT_NE(CLTracefile::Init(nullptr, CLTracefile::kAppend), 0u);
  // Nothing is compared here: the call just has to return normally after the failed Inits.
  CLTracefile::Trace("goes nowhere\n");
}

// Long lines from several threads: each must arrive whole and every one must arrive.
TEST(TracefileTest, LinesFromSeveralThreadsArriveWhole) {
  ASSERT_EQ(CLTracefile::Init("c:\\threads.txt", CLTracefile::kTruncate), 0u);
  constexpr int kThreads = 6;
  constexpr int kLinesEach = 400;
  // Makes each line over 300 characters, so that a line written in several pieces would be likely
  // to get another thread's text in between.
  const std::string padding(300, '.');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padding] {
      for (int i = 0; i < kLinesEach; ++i) {
        CLTracefile::Trace("thread %d line %d %s end\n", t, i, padding.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<int, int> nextOf;
  for (const std::string& line : Lines(ReadAll(LogRootDirectory() + "/threads.txt"))) {
    int t = -1;
    int i = -1;
    // Only the two numbers are parsed here; the whole line is then rebuilt from them and compared,
    // which catches damage further along.
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    std::string expected = "thread ";
    expected.append(std::to_string(t)).append(" line ").append(std::to_string(i));
    expected.append(" ").append(padding).append(" end");
    ASSERT_EQ(line, expected);
    EXPECT_EQ(i, nextOf[t]++) << "one thread's lines stay in order";
  }
  // Catches what the loop cannot see: lines missing from a thread's end, or a thread with no
  // lines, whose count reads 0.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextOf[t], kLinesEach) << t;
}

uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Numbered lines past the bound, a file already past it when opened, and a text longer than the
// file may hold: the file never passes the bound, and what it keeps are the newest lines, whole
// and in order, ending with the last one written.
TEST(TracefileTest, ABoundedFileKeepsItsNewestWholeLinesWithinTheBound) {
  constexpr uint64_t kBound = 4096;
  const std::string path = LogRootDirectory() + "/bounded.txt";
  {
    std::ofstream earlier(path, std::ios::trunc);
    earlier << std::string(3 * kBound, 'x') << "\n";
  }
  ASSERT_EQ(CLTracefile::Init("c:\\bounded.txt", CLTracefile::kAppend, kBound), 0u);
  uint64_t largest = 0;
  constexpr int kLines = 2000;
  for (int i = 0; i < kLines; ++i) {
    CLTracefile::Trace("line %04d of the trace\n", i);
    largest = std::max(largest, SizeOf(path));
  }
  EXPECT_LE(largest, kBound);
  std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_FALSE(lines.empty());
  EXPECT_GE((lines.size() + 1) * 23, kBound / 2) << "less than half the bound was kept";
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], platform::StringPrintf("line %04zu of the trace", kLines - lines.size() + i)) << i;
  }

  CLTracefile::Trace("%s\n", std::string(2 * kBound, 'y').c_str());
  EXPECT_LE(SizeOf(path), kBound);
  CLTracefile::Trace("after\n");
  lines = Lines(ReadAll(path));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string(kBound / 2 - 1, 'y'));
  EXPECT_EQ(lines.back(), "after");
  ASSERT_EQ(CLTracefile::Init("c:\\unbounded.txt", CLTracefile::kTruncate), 0u);
}

// A link where the rewritten file is made must not be written through: the trim then falls back
// to emptying the file, which still keeps the bound, and the link is gone.
TEST(TracefileTest, ATrimWritesNothingThroughALinkInPlaceOfTheNewFile) {
  constexpr uint64_t kBound = 1024;
  const std::string path = LogRootDirectory() + "/linked.txt";
  const std::string victim = LogRootDirectory() + "/victim.txt";
  std::ofstream(victim, std::ios::trunc) << "keep me\n";
  std::filesystem::remove(path + ".new");
  std::filesystem::create_symlink(victim, path + ".new");
  ASSERT_EQ(CLTracefile::Init("c:\\linked.txt", CLTracefile::kTruncate, kBound), 0u);
  for (int i = 0; i < 100; ++i) CLTracefile::Trace("line %04d of the trace\n", i);
  EXPECT_EQ(ReadAll(victim), "keep me\n");
  EXPECT_LE(SizeOf(path), kBound);
  EXPECT_FALSE(std::filesystem::is_symlink(path + ".new"));
  ASSERT_EQ(CLTracefile::Init("c:\\unbounded.txt", CLTracefile::kTruncate), 0u);
}

}  // namespace
