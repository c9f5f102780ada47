// The crash-dump interface of the product API object: the newest dump of the machine root's
// dumps folder, the "dump ..." commands it answers itself, output in segments under handles,
// and, where gdb is installed, real debugger commands against the core of a real process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "standins/trevelapi/batch_debugger.h"
#include "standins/trevelapi/trevelapi.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace trevelapi {
namespace {

namespace fs = std::filesystem;

// Takes the crash-dump object through its command cycle: ExecuteDbgExtCmd starts a command and
// gives a handle, GetNextResultSeg hands out the output until the flag says no more, and
// EndDbgExtCmd gives the handle up. Command and Output wrap that cycle for most tests, while the
// handle test makes the calls itself to keep two commands open together. The "dump path" command
// changes where later names are looked up, so the order of commands within a test matters. The
// last test needs a real gdb and is skipped without one.
constexpr uint32_t kServerSegment = 512;

struct Segment {
  std::string text;
  bool more;
};

class DiagApiTest : public testing::Test {
 protected:
  // The folder is emptied first because a dump left by an earlier test could be taken for the
  // newest.
  void SetUp() override {
    fs::remove_all(m_dumps);
    fs::create_directories(m_dumps);
  }

  // A dump file whose modification time is `age` in the past.
  std::string MakeDump(const std::string& name, std::chrono::seconds age) {
    // The time is set explicitly so that the order of dumps does not depend on the order or speed
    // of their creation. The content is a few letters and not a real core, which is enough where
    // no debugger reads it.
    const fs::path path = m_dumps / name;
    std::ofstream(path) << "core";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path.string();
  }

  // Runs `command` as the filter dumper does: start, segments until no more, end.
  HRESULT Command(const std::string& command, std::vector<Segment>* segments = nullptr) {
    uint32_t handle = 0;
    // A failed start leaves no handle to read from or to end, so its result is returned at once.
    if (const HRESULT hr = m_diag->ExecuteDbgExtCmd(1, command, &handle); com::Failed(hr)) {
      return hr;
    }
    for (bool more = true; more;) {
      Segment s;
      uint32_t count = 0;
      EXPECT_EQ(m_diag->GetNextResultSeg(handle, kServerSegment, &s.text, &count, &more),
                com::S_OK);
      EXPECT_EQ(count, s.text.size());
      // The flag is stored with its segment, so the last entry of the list is the one with false.
      s.more = more;
      if (segments != nullptr) segments->push_back(s);
    }
    return m_diag->EndDbgExtCmd(handle);
  }

  // For commands that must succeed: a failure is recorded with the command's text, and whatever
  // was collected is returned.
  std::string Output(const std::string& command) {
    std::vector<Segment> segments;
    EXPECT_EQ(Command(command, &segments), com::S_OK) << command;
    std::string text;
    for (const Segment& s : segments) text.append(s.text);
    return text;
  }

  // The API object is built with the fixture, before SetUp makes the folder, and each test gets a
  // new one.
  const fs::path m_dumps = fs::path(testsupport::TestMachineRoot()) / "dumps";
  std::unique_ptr<ICLDiag> m_diag = CreateDiagApi();
};

TEST_F(DiagApiTest, TheCrashDumpIsTheNewestFileOfTheDumpsFolder) {
  std::string path = "stale";
  EXPECT_TRUE(com::Failed(m_diag->GetCrashDumpFile(&path))) << "an empty folder";
  EXPECT_EQ(path, "");
  MakeDump("core.old", std::chrono::seconds(300));
  const std::string newest = MakeDump("core.new", std::chrono::seconds(10));
  MakeDump("core.middle", std::chrono::seconds(60));
  // Made last and so newer than the files, this folder must still not be chosen. The files were
  // also created out of age order, so taking the last one created would fail too.
  fs::create_directory(m_dumps / "a-newer-folder");
  ASSERT_EQ(m_diag->GetCrashDumpFile(&path), com::S_OK);
  EXPECT_EQ(path, newest);
  fs::remove_all(m_dumps);
  EXPECT_TRUE(com::Failed(m_diag->GetCrashDumpFile(&path))) << "no folder at all";
}

TEST_F(DiagApiTest, DebuggerCommandsWithoutADumpFail) {
  uint32_t handle = 7;
  EXPECT_TRUE(com::Failed(m_diag->ExecuteDbgExtCmd(1, "backtrace", &handle)));
  EXPECT_EQ(handle, 0u);
}

TEST_F(DiagApiTest, TheDumpCommandsAreAnsweredWithoutTheDebugger) {
  const std::string dump = MakeDump("core.7", std::chrono::seconds(5));
  EXPECT_EQ(Output("dump path"), "dump path " + m_dumps.string() + "\n") << "the default folder";
  EXPECT_EQ(Output("dump open in core.7"), "dump open in " + dump + "\n");
  EXPECT_EQ(Output("dump open in " + dump), "dump open in " + dump + "\n");
  // The new folder is accepted and becomes the place where bare names are looked up, so "core.7"
  // is no longer found in the next step. A full path still opens, also with blanks around the
  // command.
  EXPECT_EQ(Output("dump path /var/log/elsewhere"), "dump path /var/log/elsewhere\n");
  EXPECT_TRUE(com::Failed(Command("dump open in core.7"))) << "not in the new folder";
  EXPECT_EQ(Output("  dump open in " + dump + "  "), "dump open in " + dump + "\n");
  EXPECT_EQ(Output("dump close in"), "");
  struct Case {
    // "dump pathway" shows that the words must match whole and not just begin like a known
    // command. Opening needs a name of an existing file, while closing takes no further word.
    const char* command;
  } const refused[] = {{"dump open in"},
                       {"dump open in /no/such/core"},
                       {"dump close in now"},
                       {"dump pathway"},
                       {"shell id"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.command);
    EXPECT_TRUE(com::Failed(Command(c.command)));
  }
}

TEST_F(DiagApiTest, LongOutputComesInSegmentsOfTheAskedLength) {
  // The output is 10 characters of "dump path ", the slash, 1088 letters and the newline, 1100 in
  // all, which makes segments of 512, 512 and 76.
  const std::string folder = "/" + std::string(1100 - 12, 'f');  // "dump path " + folder + "\n"
  std::vector<Segment> segments;
  ASSERT_EQ(Command("dump path " + folder, &segments), com::S_OK);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text.size(), 512u);
  EXPECT_TRUE(segments[0].more);
  EXPECT_EQ(segments[1].text.size(), 512u);
  EXPECT_TRUE(segments[1].more);
  EXPECT_EQ(segments[2].text.size(), 76u);
  EXPECT_FALSE(segments[2].more);
  EXPECT_EQ(segments[0].text + segments[1].text + segments[2].text, "dump path " + folder + "\n");
}

TEST_F(DiagApiTest, HandlesNameOneCommandsOutputUntilItEnds) {
  uint32_t first = 0;
  uint32_t second = 0;
  ASSERT_EQ(m_diag->ExecuteDbgExtCmd(1, "dump path /a", &first), com::S_OK);
  // Started before the first is read or ended, so both outputs are held at the same time.
  ASSERT_EQ(m_diag->ExecuteDbgExtCmd(1, "dump path /b", &second), com::S_OK);
  EXPECT_NE(first, second);
  std::string segment;
  uint32_t count = 0;
  bool more = true;
  ASSERT_EQ(m_diag->GetNextResultSeg(first, kServerSegment, &segment, &count, &more), com::S_OK);
  EXPECT_EQ(segment, "dump path /a\n");
  // A length of zero is refused without using up output: the second command's whole text is still
  // there when it is read at the end.
  EXPECT_EQ(m_diag->GetNextResultSeg(second, 0, &segment, &count, &more), com::E_INVALIDARG);
  EXPECT_EQ(m_diag->EndDbgExtCmd(first), com::S_OK);
  EXPECT_TRUE(com::Failed(m_diag->EndDbgExtCmd(first))) << "ended twice";
  EXPECT_TRUE(
      com::Failed(m_diag->GetNextResultSeg(first, kServerSegment, &segment, &count, &more)));
  // Ending the first command has not touched the second.
  ASSERT_EQ(m_diag->GetNextResultSeg(second, kServerSegment, &segment, &count, &more), com::S_OK);
  EXPECT_EQ(segment, "dump path /b\n");
}

// A core of /bin/true stopped at its first instruction, written by gdb itself (gdb is its
// parent, so no ptrace rule stands in the way). Empty when it could not be made.
std::string MakeCore(const std::string& gdb, const fs::path& core) {
  // starti stops the program before it runs any of its code, and gcore then writes the core while
  // it is held there. --args has to come last, since what follows it is taken as the program and
  // its arguments.
  testsupport::Program maker(gdb, testsupport::TestMachineRoot(),
                             {"--batch", "-nx", "-q", "-ex", "starti", "-ex",
                              "gcore " + core.string(), "--args", "/bin/true"});
  // The file is looked for as well as the exit status, so a gdb that ended normally but wrote
  // nothing also gives the empty result.
  if (maker.WaitExit(std::chrono::seconds(60)) != 0 || !fs::exists(core)) return {};
  return core.string();
}

TEST_F(DiagApiTest, RealDebuggerCommandsRunAgainstTheNewestCore) {
  const std::string gdb = BatchDebugger::FindProgram("gdb");
  if (gdb.empty()) GTEST_SKIP() << "gdb is not installed; scripts/install-deps installs it";
  const std::string core = MakeCore(gdb, m_dumps / "core.true");
  if (core.empty()) GTEST_SKIP() << "gdb could not run /bin/true to write a core here";
  EXPECT_NE(Output("info registers rip").find("rip"), std::string::npos);
  EXPECT_NE(Output("backtrace").find("#0"), std::string::npos);
  EXPECT_EQ(Output("dump open in core.true"), "dump open in " + core + "\n");
  EXPECT_NE(Output("print/x 255").find("0xff"), std::string::npos);
  EXPECT_EQ(Command("shell touch " + (m_dumps / "shell-ran").string()), com::E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(m_dumps / "shell-ran"));
}

}  // namespace
}  // namespace trevelapi
