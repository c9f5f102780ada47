// harrowd as a real process in a machine root of its own: registration, the single running copy,
// local server and service lifetimes, a report's cabinets after a kill, and State heard across
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/syscall.h"
#include "platform/local_socket.h"
#include "platform/unique_fd.h"
#include "tests/diagserver/cab_check.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"
#include "tests/support/run_trevel.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;
using testsupport::Program;

// The name serves three times in the registry. "AST" gives the version-independent "AST.AST", the
// versioned "AST.AST.1" and the description "AST Class".
struct ClassKeys {
  const char* name;
  const char* clsid;
};
// The order matters: the last test pairs these entries by index with its list of interface
// identifiers.
constexpr ClassKeys kClasses[] = {{"AST", CLSID_AST},
                                  {"CLMainDataDumper", CLSID_CLMainDataDumper},
                                  {"OFSequentialStream", CLSID_OFSequentialStream},
                                  {"CLFilterDumper", CLSID_CLFilterDumper},
                                  {"CLFileRetriever", CLSID_CLFileRetriever}};

// A machine root of the test's own, and its registry read as another process would.
class HarrowdTest : public ::testing::Test {
 protected:
  // A fresh root for each test means that registry values and trace counts start from nothing. The
  // variable points the unit files into that root, so that the programs started here do not
  // install into the machine's own systemd folder.
  void SetUp() override {
    root_ = testsupport::FreshMachineRoot();
    setenv("TREVEL_SYSTEMD_DIR", (root_ + "/systemd").c_str(), 1);
  }
  void TearDown() override { unsetenv("TREVEL_SYSTEMD_DIR"); }

  // Runs the program with one switch, waits for it to end and returns its exit status.
  int Harrowd(const std::string& token) {
    Program program(HARROWD_BIN, root_, {token});
    return program.WaitExit();
  }

  // The value as text, "(none)" when the key or value is missing.
  std::string Value(const std::string& path, const std::string& name) {
    uint32_t error = platform::kErrorSuccess;
    // The registry file is opened again on every call, so the result includes what a child process
    // has just written.
    std::unique_ptr<platform::Registry> registry = platform::Registry::OpenFile(root_ + "/registry.db", &error);
    platform::RegKey key;
    if (registry == nullptr ||
        registry->OpenKey(registry->Root(platform::RegRoot::kLocalMachine), path, platform::kRegAccessRead, &key) !=
            platform::kErrorSuccess) {
      return "(none)";
    }
    std::string text(512, '\0');
    uint32_t size = static_cast<uint32_t>(text.size());
    if (registry->QueryValue(key, name, nullptr, text.data(), &size) != platform::kErrorSuccess) return "(none)";
    // The query reports how many bytes it stored; the loop below then drops trailing zeros, so a
    // terminator kept with the value does not spoil comparisons or lengths.
    text.resize(size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }

  // An empty value name asks for the key's default value, where class descriptions and identifiers
  // are kept.
  std::string Classes(const std::string& path) { return Value("Software\\Classes\\" + path, ""); }
  std::string AppIdValue(const std::string& name) {
    return Value(std::string("Software\\Classes\\AppID\\") + kAppId, name);
  }
  // How many lines of the server's trace begin with `start`.
  int Traced(const std::string& start) const {
    // Read from the start on each call, so the count covers every run in this root, not just the
    // latest. Before the trace file exists the count is 0, which lets a test poll from the moment
    // it starts the server.
    std::ifstream trace(root_ + "/log/harrowd.txt");
    std::string line;
    int count = 0;
    while (std::getline(trace, line)) count += line.rfind(start, 0) == 0;
    return count;
  }

  // Whether a line beginning with `then` follows one beginning with `first` in the trace.
  bool TracedAfter(const std::string& first, const std::string& then) const {
    std::ifstream trace(root_ + "/log/harrowd.txt");
    std::string line;
    bool seen = false;
    while (std::getline(trace, line)) {
      if (seen && line.rfind(then, 0) == 0) return true;
      seen = seen || line.rfind(first, 0) == 0;
    }
    return false;
  }

  bool UnitInstalled() const { return fs::exists(root_ + "/systemd/harrowd.service"); }
  // The socket file is there a moment before the server listens on it, and a client call made
  // then would start a server of its own: serving means that a connection is taken.
  bool Serving() const {
    const platform::UnixAddress address(root_ + "/run", "com-" + std::string(kAppId));
    const platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return address.Ok() && fd.Get() >= 0 && connect(fd.Get(), address.Get(), address.Size()) == 0;
  }

  std::string root_;
};

TEST_F(HarrowdTest, RegistrationWritesEveryClassAndServiceModeComesAndGoes) {
  ASSERT_EQ(Harrowd("-RegServer"), 0);
  for (const ClassKeys& c : kClasses) {
    SCOPED_TRACE(c.name);
    const std::string independent = std::string(c.name) + "." + c.name;
    const std::string clsid = std::string("CLSID\\") + c.clsid;
    EXPECT_EQ(Classes(independent + ".1"), std::string(c.name) + " Class");
    EXPECT_EQ(Classes(independent + ".1\\CLSID"), c.clsid);
    EXPECT_EQ(Classes(independent + "\\CurVer"), independent + ".1");
    EXPECT_EQ(Classes(clsid), std::string(c.name) + " Class");
    EXPECT_EQ(Classes(clsid + "\\ProgID"), independent + ".1");
    EXPECT_EQ(Classes(clsid + "\\VersionIndependentProgID"), independent);
    EXPECT_EQ(Classes(clsid + "\\LocalServer32"), HARROWD_BIN);
    EXPECT_EQ(Value("Software\\Classes\\" + clsid, "AppID"), kAppId);
  }
  EXPECT_EQ(AppIdValue(""), "Trevel Sentrel Server");
  EXPECT_EQ(Value("Software\\Classes\\AppID\\Harrowd.EXE", "AppID"), kAppId);
  EXPECT_EQ(AppIdValue("LocalService"), "(none)");
  EXPECT_FALSE(UnitInstalled());

  ASSERT_EQ(Harrowd("-Service"), 0);
  EXPECT_EQ(AppIdValue("LocalService"), "Trevel Sentrel Server");
  EXPECT_EQ(AppIdValue("ServiceParameters"), "-Service");
  EXPECT_TRUE(UnitInstalled());
  EXPECT_TRUE(fs::exists(root_ + "/systemd/multi-user.target.wants/harrowd.service"));
  // The socket other nodes reach, which starts the service when it is stopped: the node's address
  // (the host's first where none is configured) and the server's port.
  std::ifstream socketUnit(root_ + "/systemd/harrowd.socket");
  std::string line;
  std::string listen;
  while (std::getline(socketUnit, line)) {
    if (line.starts_with("ListenStream=")) listen = line;
  }
  EXPECT_TRUE(listen.ends_with("7320")) << listen;
  EXPECT_TRUE(fs::exists(root_ + "/systemd/sockets.target.wants/harrowd.socket"));

  ASSERT_EQ(Harrowd("/REGSERVER"), 0);
  EXPECT_EQ(AppIdValue("LocalService"), "(none)");
  EXPECT_FALSE(UnitInstalled());
  EXPECT_FALSE(fs::exists(root_ + "/systemd/harrowd.socket"));
  EXPECT_FALSE(fs::exists(root_ + "/systemd/sockets.target.wants/harrowd.socket"));

  ASSERT_EQ(Harrowd("-unregserver"), 0);
  EXPECT_EQ(Classes(std::string("CLSID\\") + CLSID_AST), "(none)");
  EXPECT_EQ(Classes("AST.AST"), "(none)");
  EXPECT_EQ(AppIdValue(""), "(none)");
  EXPECT_EQ(Value("Software\\Tarvo\\Trevel\\Components\\Sentrel\\Dumpers\\Filter Dumper", "CLSID"),
            CLSID_CLFilterDumper);
}

TEST_F(HarrowdTest, ASecondCopyExitsAndALocalServerEndsWithItsLastClient) {
  ASSERT_EQ(Harrowd("-RegServer"), 0);
  Program server(HARROWD_BIN, root_);
  // The first copy must be serving before the second starts; otherwise either of them could become
  // the one that stays.
  ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << server.Stderr();
  Program second(HARROWD_BIN, root_);
  EXPECT_EQ(second.WaitExit(), 167);
  EXPECT_TRUE(server.Running());

  // This client is both the first and the last one, so its exit is what lets the server end by
  // itself with status 0.
  const testsupport::CliRun state = testsupport::RunTrevelIn(root_, {"diag", "state"});
  EXPECT_EQ(state.status, 0) << state.out;
  EXPECT_EQ(state.out, "NoError\n");
  EXPECT_EQ(server.WaitExit(), 0) << "the local server outlived its last client";
}

// "LocalService" makes a service only of a process that systemd started.
TEST_F(HarrowdTest, AServiceOutlivesItsClientsAndStopsOnTerminationOtherwiseItRunsAsALocalServer) {
  ASSERT_EQ(Harrowd("-Service"), 0);
  {
    // Started without INVOCATION_ID, the variable systemd gives to its units, so the registered
    // service mode is not used and the process ends after its one client.
    Program outside(HARROWD_BIN, root_);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << outside.Stderr();
    EXPECT_EQ(testsupport::RunTrevelIn(root_, {"diag", "state"}).status, 0);
    EXPECT_EQ(outside.WaitExit(), 0) << "outside systemd it must run as a local server";
  }
  // Set just for the start of the service and removed right after, so that the programs started
  // later do not look as if systemd had started them.
  setenv("INVOCATION_ID", "0123456789abcdef", 1);
  Program service(HARROWD_BIN, root_);
  unsetenv("INVOCATION_ID");
  ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << service.Stderr();
  EXPECT_EQ(testsupport::RunTrevelIn(root_, {"diag", "state"}).status, 0);
  // WaitExit returns -1 when its time runs out, so -1 here means the service was still running
  // half a second after its client had gone.
  EXPECT_EQ(service.WaitExit(std::chrono::milliseconds(500)), -1) << "a service ended with its clients";
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0);
}

// Registering again, as either kind, first sends a running service the stop and waits for it.
TEST_F(HarrowdTest, RegisteringAgainStopsTheRunningService) {
  for (const char* token : {"-RegServer", "-Service"}) {
    SCOPED_TRACE(token);
    ASSERT_EQ(Harrowd("-Service"), 0);
    setenv("INVOCATION_ID", "uninstalled", 1);
    Program service(HARROWD_BIN, root_);
    unsetenv("INVOCATION_ID");
    ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << service.Stderr();
    ASSERT_EQ(Harrowd(token), 0);
    EXPECT_FALSE(service.Running()) << "the old service keeps serving";
    EXPECT_EQ(service.WaitExit(), 0);
  }
}

// A crash dump newer than the last one reported makes one report over all nodes at the start,
// and only one: the next start finds it reported.
TEST_F(HarrowdTest, ANewCrashDumpIsReportedOnceAtTheStart) {
  ASSERT_EQ(Harrowd("-Service"), 0);
  fs::create_directories(root_ + "/dumps");
  // Two dumps of the same second are one crash as far as the reports go.
  std::ofstream(root_ + "/dumps/core.harrowd.1") << "core";
  std::ofstream(root_ + "/dumps/core.harrowd.2") << "core";
  // The write times are made equal because two files created in a row could fall on either side of
  // a full second.
  fs::last_write_time(root_ + "/dumps/core.harrowd.2", fs::last_write_time(root_ + "/dumps/core.harrowd.1"));
  for (int start = 0; start < 2; ++start) {
    setenv("INVOCATION_ID", "crash-dump-check", 1);
    Program service(HARROWD_BIN, root_);
    unsetenv("INVOCATION_ID");
    // The trace carries on over both starts. The check is therefore seen once after the first
    // start and twice after the second, while the report line below must stay at one.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("GetCrashDumpFile returned 0") == start + 1; }))
        << service.Stderr();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("Call to IAST->GenerateReport returned 0") == 1; }));
    // The server answers no call before the check is over, unless it reports; a report makes
    // an AST object first.
    ASSERT_EQ(testsupport::RunTrevelIn(root_, {"diag", "state"}).status, 0);
    // Both of these lines come from the first start. A count that is still 2 after the second
    // start means that no new AST object was made, and so no second report was begun.
    EXPECT_EQ(Traced("CoCreateInstance(CLSID_AST,...) returned"), 2) << "start " << start;
    service.Signal(SIGTERM);
    EXPECT_EQ(service.WaitExit(), 0);
  }
  // What remains of the reported crash is this value of 14 characters, which outlives the server
  // process.
  EXPECT_EQ(Value("Software\\Tarvo\\Trevel\\Components\\Sentrel", "MDumpTime").size(), 14u);
}

// A local server started by hand, with no client: its own work (the start-up check's report, an
// event's report) neither ends it nor brings it down, the report is whole, and a client that
// comes later reads the State the report left; the server then ends with that client.
TEST_F(HarrowdTest, ALocalServerWithNoClientOutlivesItsOwnReportsAndEndsWithItsFirstClient) {
  struct Case {
    const char* what;
    bool crashDump;  // a crash dump waits to be reported at the start
    bool event;      // an error event is written once the server reads the log
    const char* state;
  };
  const Case cases[] = {
      {"a crash dump at the start", true, false, "NoError\n"},
      {"an error event", false, true, "ReportReady\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ASSERT_EQ(Harrowd("-RegServer"), 0);
    if (c.crashDump) {
      fs::create_directories(root_ + "/dumps");
      std::ofstream(root_ + "/dumps/core.harrowd.1") << "core";
    }
    Program server(HARROWD_BIN, root_);
    ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("Waiting to read events") == 1; })) << server.Stderr();
    if (c.crashDump) {
      ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("Call to IAST->GenerateReport returned 0") == 1; }));
    }
    if (c.event) {
      const testsupport::CliRun run = testsupport::RunTrevelIn(root_, {"events", "write", "--type", "error", "CMEV_EXCEPTION"});
      ASSERT_EQ(run.status, 0) << run.out;
      // The processing thread waits again once the event's report is made and its State posted.
      ASSERT_TRUE(testsupport::WaitFor([&] { return TracedAfter("Dequeued event", "Waiting to process events"); }))
          << server.Stderr();
    }
    const std::string folder = root_ + "/log/AST/TechReport";
    ASSERT_TRUE(fs::exists(folder + "/Events.txt")) << server.Stderr();
    // Every file and folder of the report: the machine root's group may read it, others nothing.
    struct stat root {};
    ASSERT_EQ(stat(root_.c_str(), &root), 0);
    const auto expectMode = [&](const std::string& path, mode_t mode) {
      struct stat status {};
      ASSERT_EQ(lstat(path.c_str(), &status), 0) << path;
      EXPECT_EQ(status.st_mode & 07777, mode) << path;
      EXPECT_EQ(status.st_gid, root.st_gid) << path;
    };
    expectMode(root_ + "/log/AST", 0750);
    expectMode(folder, 0750);
    int cabinets = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      cabinets += entry.path().extension() == ".cab";
      expectMode(entry.path().string(), 0640);
    }
    EXPECT_GE(cabinets, 1);
    ASSERT_TRUE(server.Running()) << server.Stderr();
    const testsupport::CliRun state = testsupport::RunTrevelIn(root_, {"diag", "state"});
    EXPECT_EQ(state.status, 0) << state.out;
    EXPECT_EQ(state.out, c.state);
    EXPECT_EQ(Traced("GetCrashDumpFile returned"), 1) << "the client was served by a server of its own";
    EXPECT_EQ(server.WaitExit(), 0) << server.Stderr();
    TearDown();
  }
}

// A service reading the event log: only events written after its start are diagnosed; those
// severe enough and not ignored make one report each and one ReportReady that a watcher hears.
TEST_F(HarrowdTest, SevereEventsMakeAReportAndAreAnnouncedUnlessFilteredOut) {
  ASSERT_EQ(Harrowd("-Service"), 0);
  auto write = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"events", "write"});
    const testsupport::CliRun run = testsupport::RunTrevelIn(root_, args);
    ASSERT_EQ(run.status, 0) << run.out;
  };
  auto filter = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"diag", "filter", "set"});
    ASSERT_EQ(testsupport::RunTrevelIn(root_, args).status, 0);
  };
  // Must never be diagnosed; the counts below start from 0 and would be one too high if it were.
  write({"CMEV_CANTLOAD", "before the start"});
  setenv("INVOCATION_ID", "diagnosis", 1);
  Program service(HARROWD_BIN, root_);
  unsetenv("INVOCATION_ID");
  // An event written before the reader is ready would count as old and be skipped, so the test
  // waits for this line before it writes anything more.
  ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("Waiting to read events") == 1; })) << service.Stderr();
  const std::string heard = root_ + "/watch.txt";
  // With `exec` the shell is replaced by the watcher, so the process held here is the watcher
  // itself and no shell stands in between.
  Program watch("/bin/sh", root_, {"-c", std::string("exec '") + TREVEL_BIN + "' diag watch > '" + heard + "'"});
  auto watched = [&] {
    std::ifstream text(heard);
    return std::string((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
  };
  // The watcher's opening line shows that it is up; a report made before that could be announced
  // without being heard.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !watched().empty(); })) << watch.Stderr();

  struct Case {
    const char* what;
    std::vector<std::string> settings;  // trevel diag filter set, when any
    std::vector<std::string> event;     // trevel events write
    bool reported;
  };
  // Settings stay in force from one case to the next, because a case without any does not call
  // `filter`. The last case runs with "CMEV_" still ignored and is reported all the same, since
  // its identifier has no name to match. The empty piece after the separator in "NO_SUCH_NAME;"
  // must not match every name. Of the six events four are reported.
  const Case cases[] = {
      {"an error", {}, {"CMEV_CANTLOAD", "after the start"}, true},
      {"a warning by default", {}, {"--type", "warning", "CMEV_CANTLOAD"}, false},
      {"a warning at severity 2", {"--severity", "2"}, {"--type", "warning", "CMEV_CANTLOAD"}, true},
      {"a list ending in a separator", {"--ignore", "NO_SUCH_NAME;"}, {"CMEV_CANTLOAD"}, true},
      {"an ignored name", {"--ignore", "CMEV_"}, {"CMEV_CANTLOAD"}, false},
      {"an identifier of no name", {}, {"--type", "error", "0xC0FF0001"}, true},
  };
  int diagnosed = 0;
  int reports = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.settings.empty()) filter(c.settings);
    write(c.event);
    ++diagnosed;
    reports += c.reported;
    // The severity is traced once for each event, whether or not a report follows, so it shows
    // that this event has been taken up.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("pAstEvent->m_nSeverity") == diagnosed; }));
    // This line is traced once before the first event and again after each one, hence the extra 1.
    // Reaching it means the event is fully dealt with, so the report count below is final.
    ASSERT_TRUE(testsupport::WaitFor([&] { return Traced("Waiting to process events") == diagnosed + 1; }));
    EXPECT_EQ(Traced("Generating Technical Report"), reports);
  }
  std::string expected = "watching State (interrupt to stop)\n";
  // One line for each report: with the cases above, the opening line is followed by four.
  for (int i = 0; i < reports; ++i) expected += "State ReportReady\n";
  EXPECT_TRUE(testsupport::WaitFor([&] { return watched() == expected; })) << watched();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitExit(), 0);
}

// After each report an event file larger than "EventFileSize" becomes OldEvents.txt the first
// time and is deleted while that backup exists; one of exactly that size is left alone. Every
// report after the first adds the same number of bytes, which sets the limits below.
TEST_F(HarrowdTest, AnOversizeEventFileIsBackedUpOnceThenDeleted) {
  ASSERT_EQ(Harrowd("-RegServer"), 0);
  const std::string folder = root_ + "/log/AST/TechReport";
  const std::string events = folder + "/Events.txt";
  const std::string backup = folder + "/OldEvents.txt";
  // Sets the limit first and then makes one report; the size is compared after the report has
  // added to the file. The report comes from a server started on demand, as no service runs here.
  auto report = [&](uint32_t limit) {
    const std::string size = std::to_string(limit);
    ASSERT_EQ(testsupport::RunTrevelIn(root_, {"reg", "set", "HKLM\\Software\\Tarvo\\Trevel\\Components\\Sentrel\\Dumpers",
                                               "EventFileSize", "REG_DWORD", size}).status, 0);
    const testsupport::CliRun run = testsupport::RunTrevelIn(root_, {"diag", "report"});
    ASSERT_EQ(run.status, 0) << run.out;
  };
  // Gives -1 for a missing file, which keeps it apart from an empty one.
  auto size = [](const std::string& path) { return fs::exists(path) ? static_cast<int64_t>(fs::file_size(path)) : -1; };
  constexpr uint32_t kLarge = 1 << 20;
  report(kLarge);
  report(kLarge);
  const int64_t second = size(events);
  report(kLarge);
  // The first report may differ in size, so the step is taken between the second and the third. If
  // they leave 700 and 1000 bytes, the step is 300.
  const int64_t step = size(events) - second;
  ASSERT_GT(step, 0);
  const int64_t third = size(events);

  // With the third size 1000 and a step of 300 the limit is 1300, and this report brings the file
  // to exactly 1300.
  report(static_cast<uint32_t>(third + step));
  EXPECT_EQ(size(events), third + step) << "a file of exactly the limit stays";
  EXPECT_EQ(size(backup), -1);
  // The limit is now 1000 + 600 - 1 = 1599 and the file grows to 1600, one byte over, so it is
  // renamed to the backup with all its 1600 bytes.
  report(static_cast<uint32_t>(third + 2 * step - 1));
  EXPECT_EQ(size(events), -1) << "one byte over the limit: the file becomes the backup";
  EXPECT_EQ(size(backup), third + 2 * step);
  // With a limit of 0 any new file is too large. The backup keeps its size, which shows that the
  // new file was deleted and did not replace it.
  report(0);
  EXPECT_EQ(size(events), -1) << "a backup exists: the oversize file goes";
  EXPECT_EQ(size(backup), third + 2 * step);
}

// harrowd killed while it packs a report leaves no cabinet under a report's name; the next report
// removes what the killed one left, packs as always and keeps every other file of the folder.
TEST_F(HarrowdTest, AServerKilledWhilePackingLeavesNoCabinetThatTheNextReportKeeps) {
  ASSERT_EQ(Harrowd("-Service"), 0);
  const std::string folder = root_ + "/log/AST/TechReport";
  fs::create_directories(folder);
  std::ofstream(folder + "/notes.cab") << "not a report's";
  testsupport::WriteBytes(folder + "/Big.txt", testsupport::RandomBytes(32 << 20, 1));
  const auto named = [&](const std::function<bool(const std::string&)>& match) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (match(name)) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto reports = [](const std::string& name) { return name.starts_with("Tech_Report_"); };
  const auto cabinets = [&](const std::string& name) {
    return reports(name) && name.ends_with(".cab");
  };
  const auto service = [&] {
    setenv("INVOCATION_ID", "killed-while-packing", 1);
    auto started = std::make_unique<Program>(HARROWD_BIN, root_);
    unsetenv("INVOCATION_ID");
    return started;
  };
  {
    const std::unique_ptr<Program> killed = service();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << killed->Stderr();
    Program report(TREVEL_BIN, root_, {"diag", "report"});
    // The third cabinet is written: the first two are complete, the set is not.
    const auto third = [&](const std::string& name) {
      return reports(name) && name.find("_3.cab") != std::string::npos;
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return !named(third).empty(); }, std::chrono::seconds(60)))
        << killed->Stderr();
    killed->Signal(SIGKILL);
    ASSERT_EQ(killed->WaitExit(), 128 + SIGKILL) << "the report was packed before the kill";
    EXPECT_EQ(named(cabinets), std::vector<std::string>{});
  }
  fs::remove(folder + "/Big.txt");
  const std::unique_ptr<Program> next = service();
  ASSERT_TRUE(testsupport::WaitFor([&] { return Serving(); })) << next->Stderr();
  const testsupport::CliRun run = testsupport::RunTrevelIn(root_, {"diag", "report"});
  ASSERT_EQ(run.status, 0) << run.out << next->Stderr();
  EXPECT_GE(Traced("Removed Tech_Report_"), 1);
  const std::vector<std::string> left = named(reports);
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_EQ(named([](const std::string& name) { return !name.starts_with("Tech_Report_"); }),
            (std::vector<std::string>{"Events.txt", "notes.cab"}));
  if (testsupport::HaveProgram("cabextract")) {
    const testsupport::CliRun test =
        testsupport::RunCommand({"cabextract", "-t", folder + "/" + left[0]});
    EXPECT_EQ(test.status, 0) << test.out;
  }
  next->Signal(SIGTERM);
  EXPECT_EQ(next->WaitExit(), 0);
}

// A sink connected here, through this process's object, hears a put that another process makes
// through its own.
class SinkHere final : public wire::PropertyNotifySink::Server {
 public:
  explicit SinkHere(int* heard) : heard_(heard) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_IPropertyNotifySink}, thisCap());
  }
  kj::Promise<void> onChanged(OnChangedContext context) override {
    ++*heard_;
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }
  kj::Promise<void> onRequestEdit(OnRequestEditContext context) override {
    // S_OK to OnRequestEdit lets the change go ahead; a refusal here could stop the put that the
    // test waits for.
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  // Needs no lock: the calls are served by the event loop of the thread that connected the sink,
  // and that same thread reads the count.
  int* heard_;
};

TEST(HarrowdStateTest, ASinkInOneProcessHearsAPutMadeInAnother) {
  // This process is itself the client here, so the classes are registered in the root it works in
  // and not in a fresh one.
  const std::string& root = testsupport::TestMachineRoot();
  {
    Program registration(HARROWD_BIN, root, {"-RegServer"});
    ASSERT_EQ(registration.WaitExit(), 0);
  }
  com::wire::Unknown::Client object(nullptr);
  ASSERT_EQ(com::CreateInstance(CLSID_AST, com::CLSCTX_LOCAL_SERVER, "", IID_IAST, &object), com::S_OK);
  auto ast = object.castAs<wire::AstObject>();
  int heard = 0;
  auto find = ast.findConnectionPointRequest();
  find.setIid(IID_IPropertyNotifySink);
  // The connection point is used before the find call has been answered; Cap'n Proto passes the
  // second call along the promise of the first.
  auto advise = find.send().getPoint().adviseRequest();
  advise.setSink(kj::heap<SinkHere>(&heard));
  com::HRESULT hr = com::E_FAIL;
  com::Apartment& apartment = com::Apartment::Current();
  // Await tells whether the call got through and `hr` holds the server's own answer. Both are
  // checked, and `hr` starts as a failure so that a continuation that never ran cannot pass.
  ASSERT_EQ(apartment.Await(advise.send().then([&](auto&& r) { hr = r.getHr(); })), com::S_OK);
  ASSERT_EQ(hr, com::S_OK);

  // The put is made from another thread, so that this one serves its sink meanwhile.
  testsupport::CliRun put{-1, ""};
  // Set after `put` has been filled in. The result itself is read only after the join.
  std::atomic<bool> done{false};
  std::thread other([&] {
    put = testsupport::RunTrevelIn(root, {"diag", "state", "ReportReady"});
    done = true;
  });
  const bool served = testsupport::WaitFor([&] {
    // Each round runs this thread's event loop for 20 ms, which is when the sink's onChanged can
    // be served. A plain sleep would leave the notification unanswered.
    static_cast<void>(apartment.Await(apartment.Timer().afterDelay(20 * kj::MILLISECONDS)));
    return done.load();
  });
  // Joined before the assertion below, because an early return with the thread still joinable
  // would end the whole process.
  other.join();
  ASSERT_TRUE(served);
  EXPECT_EQ(put.out, "ReportReady\n");
  EXPECT_EQ(heard, 1);
  int32_t state = -1;
  // Read through this process's own object although the other process made the put through a
  // different one: the state is shared between them.
  ASSERT_EQ(apartment.Await(ast.getStateRequest().send().then([&](auto&& r) { state = r.getState(); })), com::S_OK);
  EXPECT_EQ(state, ASTState_ReportReady);
}

// Every class activates from the server started on demand, and the server's main data dumper
// writes the registered filter dumper's data into the server's own output stream.
TEST(HarrowdClassesTest, EveryClassIsServedAndTheMainDumperWritesThroughTheServersStream) {
  const std::string& root = testsupport::TestMachineRoot();
  {
    Program registration(HARROWD_BIN, root, {"-RegServer"});
    ASSERT_EQ(registration.WaitExit(), 0);
  }
  com::Apartment& apartment = com::Apartment::Current();
  com::wire::Unknown::Client object(nullptr);
  ASSERT_EQ(com::CreateInstance(CLSID_OFSequentialStream, com::CLSCTX_LOCAL_SERVER, "", IID_ICLDumpFileStream, &object),
            com::S_OK);
  auto stream = object.castAs<wire::CLDumpFileStream>();
  // The stream writes in the report folder only (RootDirectory, here the log folder).
  const std::string folder = platform::LogDir() + "/AST/TechReport";
  std::filesystem::create_directories(folder);
  const std::string events = folder + "/Events.txt";
  auto open = stream.openRequest();
  open.setFilePath(events);
  ASSERT_EQ(apartment.Call(open.send()), com::S_OK);

  const char* const kDefaultIids[] = {IID_IAST, IID_ICLDumpData, IID_ICLDumpFileStream, IID_ICLDumpData,
                                      IID_ICLDumpData};
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    com::wire::Unknown::Client served(nullptr);
    EXPECT_EQ(com::CreateInstance(kClasses[i].clsid, com::CLSCTX_LOCAL_SERVER, "", kDefaultIids[i], &served),
              com::S_OK)
        << kClasses[i].name;
  }

  ASSERT_EQ(com::CreateInstance(CLSID_CLMainDataDumper, com::CLSCTX_LOCAL_SERVER, "", IID_ICLDumpData, &object),
            com::S_OK);
  auto dump = object.castAs<wire::CLDumpData>().dumpDataRequest();
  dump.setDumpStream(stream);
  EXPECT_EQ(apartment.Call(dump.send()), com::S_OK);
  EXPECT_EQ(apartment.Call(stream.closeRequest().send()), com::S_OK);
  std::ifstream written(events);
  const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "\nDUMPER NAME: Filter Dumper\nDESCRIPTION: Trevel Filter Dumper.\nParameter: .\n\n" +
                      platform::ComputerName() + " Dump Data:\n");
}

}  // namespace
}  // namespace harrowd
