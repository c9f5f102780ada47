// harrowd as a real process in a machine root of its own, held within its bounds: its trace file
// keeps within the bound of the node's event log however large it was left, and a flood of report
// calls over its local socket costs it no thread per call.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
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

size_t ThreadsOf(pid_t pid) {
  size_t count = 0;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// The most threads a process had while it was watched.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t pid)
      : watcher_([this, pid] {
          while (!stop_) most_ = std::max(most_.load(), ThreadsOf(pid));
        }) {}
  ~ThreadWatch() { Most(); }
  size_t Most() {
    stop_ = true;
    if (watcher_.joinable()) watcher_.join();
    return most_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<size_t> most_ = 0;
  std::thread watcher_;
};

// Calls from this process reach the servers of `root` while it lives.
class RootForCalls {
 public:
  explicit RootForCalls(const std::string& root) : own_(getenv("TREVEL_ROOT")) {
    setenv("TREVEL_ROOT", root.c_str(), 1);
  }
  ~RootForCalls() { setenv("TREVEL_ROOT", own_.c_str(), 1); }
  RootForCalls(const RootForCalls&) = delete;
  RootForCalls& operator=(const RootForCalls&) = delete;

 private:
  std::string own_;
};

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

// The calls travel over the server's local socket, which this process reaches in the test's
// machine root. The first call makes the report queue's thread; the thousand after it leave the
// count where it was, but for two to spare for the server's own threads.
TEST_F(HarrowdBoundsTest, AThousandReportCallsCostTheServerNoThreadEach) {
  constexpr int kCalls = 1000;
  Program server(HARROWD_BIN, root_);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << server.Stderr();
  const RootForCalls calls(root_);
  com::Apartment& apartment = com::Apartment::Current();
  // The socket is there a moment before the server listens on it.
  com::wire::Unknown::Client object(nullptr);
  ASSERT_TRUE(testsupport::WaitFor([&] {
    return com::CreateInstanceOfApp(kAppId, CLSID_AST, "", IID_IAST, &object) == com::S_OK;
  })) << server.Stderr();
  auto ast = object.castAs<wire::AstObject>();
  auto report = [&ast] {
    auto request = ast.generateReportRequest();
    request.setAllNodes(0);
    return com::Apartment::Current().CallLater(request.send(), 10 * kj::MINUTES);
  };
  com::HRESULT first = com::E_FAIL;
  ASSERT_EQ(apartment.Await(report(), &first, 10 * kj::MINUTES), com::S_OK);
  ASSERT_EQ(first, com::S_OK);
  const size_t before = ThreadsOf(server.Pid());

  ThreadWatch watch(server.Pid());
  kj::Vector<kj::Promise<com::HRESULT>> answers;
  for (int call = 0; call < kCalls; ++call) answers.add(report());
  kj::Array<com::HRESULT> results;
  ASSERT_EQ(apartment.Await(kj::joinPromises(answers.releaseAsArray()), &results, 10 * kj::MINUTES), com::S_OK);
  const size_t most = watch.Most();
  EXPECT_EQ(std::count(results.begin(), results.end(), com::S_OK), kCalls);
  EXPECT_LE(most, before + 2) << "the server went from " << before << " threads to " << most;
}

}  // namespace
}  // namespace harrowd
