/*
 * Checks how a DConmanSvc turns control codes into a stop request and how a crashing process
 * leaves an event behind. The control tests hand codes to UserControl, or call Stop, and read the
 * result back through StopRequested, ShutCommand and ShutArgument. The exception tests crash a
 * child process with SIGSEGV and let the parent read the event store under a fresh machine root,
 * which the child learns from TREVEL_ROOT. In the child the root, the store output,
 * PrepareFatalReports and the handler all have to be in place before the signal is raised.
 */
#include "cairnd/conman.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "node/globals.h"
#include "platform/unique_fd.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "tests/support/program.h"

namespace {

// For a code that is not handled, command and argument hold what a service reports before any
// request: SHUT_STOP and 0.
struct ControlCase {
  uint32_t code;
  bool handled;
  uint32_t command;
  int32_t argument;
};

TEST(DConmanSvcControl, CodesAreMaskedAndCarryTheAnchorArgument) {
  // Against 0x88, the bit 0x10 gives the argument 1 (0x98) and 0x20 gives -1 (0xA8); with both
  // set, as in 0xB8, they cancel to 0.
  const ControlCase cases[] = {
      {0x88, true, SHUT_STOP, 0},         {0xC8, true, SHUT_STOP, 0},   // 0x40 is ignored
      {0x98, true, SHUT_STOP, 1},         {0xA8, true, SHUT_STOP, -1},
      {0xB8, true, SHUT_STOP, 0},         {0x8A, true, SHUT_LEAVE_CLOUD, 0},
      {0xCA, true, SHUT_LEAVE_CLOUD, 0},  {0x81, false, SHUT_STOP, 0},
      {0x89, false, SHUT_STOP, 0},        {0xFF, false, SHUT_STOP, 0},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.code);
    DConmanSvc svc;
    uint32_t state = kServiceNoChange;
    EXPECT_EQ(svc.UserControl(c.code, &state), c.handled);
    EXPECT_EQ(svc.StopRequested(), c.handled);
    EXPECT_EQ(state, c.handled ? SERVICE_STOP_PENDING : kServiceNoChange);
    EXPECT_EQ(svc.ShutCommand(), c.command);
    EXPECT_EQ(svc.ShutArgument(), c.argument);
  }
}

TEST(DConmanSvcControl, AnAnchorGivesItsRoleUpWhenItLeaves) {
  UpdateNodeIdentity([](DNodeIdentity* self) { self->facts.SetAnchor(true); });
  DConmanSvc svc;
  uint32_t state = kServiceNoChange;
  EXPECT_TRUE(svc.UserControl(CMCTRL_LEAVE, &state));
  // The identity is shared by the whole process, so it is put back before the checks. The -1 must
  // therefore have been settled while UserControl ran, not when ShutArgument is read.
  ResetNodeIdentity();
  EXPECT_EQ(svc.ShutCommand(), SHUT_LEAVE_CLOUD);
  EXPECT_EQ(svc.ShutArgument(), -1);
}

TEST(DConmanSvcControl, TheFirstStopRequestWins) {
  DConmanSvc svc;
  uint32_t state = kServiceNoChange;
  ASSERT_TRUE(svc.UserControl(CMCTRL_STOP | kCtrlAnchorUp, &state));
  // Cleared again, since the first control left SERVICE_STOP_PENDING here and a second report
  // would look the same.
  state = kServiceNoChange;
  EXPECT_TRUE(svc.UserControl(CMCTRL_LEAVE, &state)) << "taken, but changes nothing";
  EXPECT_EQ(state, kServiceNoChange);
  EXPECT_TRUE(svc.Stop(1));
  EXPECT_EQ(svc.ShutCommand(), SHUT_STOP);
  EXPECT_EQ(svc.ShutArgument(), 1);
}

TEST(DConmanSvcControl, APlainStopIsAStopWithoutArgument) {
  DConmanSvc svc;
  EXPECT_TRUE(svc.Stop(0));
  EXPECT_TRUE(svc.StopRequested());
  EXPECT_EQ(svc.ShutCommand(), SHUT_STOP);
  EXPECT_EQ(svc.ShutArgument(), 0);
}

TEST(DConmanSvcException, AThreadOutsideTheTableIsNamedByItsId) {
  const std::string root = testsupport::FreshMachineRoot();
  // The fast style forks and runs the statement directly, so parent and child share the root made
  // above; a re-executed binary would run FreshMachineRoot again for itself.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        setenv("TREVEL_ROOT", root.c_str(), 1);
        DConmanSvc svc;
        g_eventLog.SetOutput(EventLog::kOutputStore);
        g_eventLog.PrepareFatalReports();
        platform::InstallFatalHandler(&DConmanSvc::ReportException);
        std::thread([] { raise(SIGSEGV); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const auto events = testsupport::ReadEvents(root);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, CMEV_EXCEPTION);
  ASSERT_EQ(events[0].strings.size(), 1u);
  // Only the prefix is compared, because the id after it differs from run to run.
  EXPECT_EQ(events[0].strings[0].rfind("#0x", 0), 0u) << events[0].strings[0];
  ASSERT_EQ(events[0].data.size(), sizeof(platform::ExceptionRecord));
  // The event data is a plain byte buffer, so it is copied into a real record; the size check
  // above bounds the copy.
  platform::ExceptionRecord record;
  std::memcpy(&record, events[0].data.data(), sizeof record);
  EXPECT_EQ(record.code, 0xC0000005u);
}

// Waits up to `limit` for the child to end; kills it when it does not. Its wait status, or -1.
int WaitEnded(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // The second waitpid blocks, which is fine after SIGKILL, and reaps the child so that no
      // zombie stays.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// Another process holds the store's append lock (a writer stopped in a debugger, say) when this
// one crashes: the report is given up after a bounded wait, and the process still ends by its
// signal.
TEST(DConmanSvcException, AHeldAppendLockDoesNotKeepACrashFromEnding) {
  const std::string root = testsupport::FreshMachineRoot();
  std::filesystem::create_directories(root + "/run");
  // A flock belongs to the open file description. The child inherits this one, but a descriptor it
  // opens for itself is another description and conflicts with the lock, as a foreign process
  // would.
  const platform::UniqueFd lock(
      open((root + "/run/Vortan.evt.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  ASSERT_EQ(flock(lock.Get(), LOCK_EX), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TREVEL_ROOT", root.c_str(), 1);
    g_eventLog.SetOutput(EventLog::kOutputStore);
    g_eventLog.PrepareFatalReports();
    platform::InstallFatalHandler(&DConmanSvc::ReportException);
    raise(SIGSEGV);
    // Reached only if the signal did not end the child; the exit status then fails the WIFSIGNALED
    // check in the parent.
    _exit(0);
  }
  const int status = WaitEnded(pid, std::chrono::seconds(5));
  ASSERT_NE(status, -1) << "the crashed process did not end";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_TRUE(testsupport::ReadEvents(root).empty());
}

}  // namespace
