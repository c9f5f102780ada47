// harrowd as a real process in a machine root of its own, held within its bounds: its trace file
// keeps within the bound of the node's event log however large it was left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diagserver/typelib.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace harrowd {
namespace {

using testsupport::Program;

constexpr uint64_t kDefaultMaxLogSize = 1024 * 1024;

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

uint64_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class HarrowdBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::FreshMachineRoot();
    ASSERT_EQ(Program(HARROWD_BIN, root_, {"-RegServer"}).WaitExit(), 0);
  }

  bool Serving() const { return std::filesystem::exists(root_ + "/run/com-" + std::string(kAppId)); }

  std::string root_;
};

// A trace three times the bound, left by an earlier run: the server's first lines bring it
// within the bound, keeping the newest whole lines of the old run before its own.
TEST_F(HarrowdBoundsTest, TheTraceKeepsWithinTheEventLogBound) {
  const std::string trace = root_ + "/log/harrowd.txt";
  std::filesystem::create_directories(root_ + "/log");
  {
    std::ofstream earlier(trace);
    for (uint64_t written = 0; written < 3 * kDefaultMaxLogSize; written += 32) {
      earlier << "an earlier run's line, padded..\n";
    }
  }
  Program server(HARROWD_BIN, root_);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << server.Stderr();
  ASSERT_EQ(testsupport::RunTrevelIn(root_, {"diag", "state"}).status, 0);
  ASSERT_EQ(server.WaitExit(), 0);

  EXPECT_LE(SizeOf(trace), kDefaultMaxLogSize);
  const std::vector<std::string> lines = Lines(trace);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "an earlier run's line, padded..");
  EXPECT_NE(lines.back(), "an earlier run's line, padded..") << "the server traced nothing";
}

}  // namespace
}  // namespace harrowd
