// DConmanSvc: the configuration manager's service object. It takes the stop and user control
// codes, runs the service body (start-up, the worker threads, the main loop that also serves the
// timed work queue) and stops everything in order.
// Stop and UserControl run on the control (message-pump) thread and touch only the stop state
// and the work queue; everything else is owned by the body's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

#include "common/service.h"
#include "node/netaddr.h"
#include "platform/fatal.h"
#include "platform/sync.h"
#include "service/control_codes.h"
#include "service/uthreads.h"
#include "service/wqueue.h"

// The main loop's timed work queue.
extern DWorkQueue g_workQueue;

class DConmanSvc final : public DService {
 public:
  struct XResource : std::exception {
    const char* what() const noexcept override { return "DConmanSvc::XResource"; }
  };

  static constexpr size_t kMaxThreads = 12;

  // The service's own exit codes (ServiceExitCode) for a body that ends without an orderly stop;
  // the event log tells the cause.
  static constexpr uint32_t kExitStartFailed = 1;  // before the worker threads ran
  static constexpr uint32_t kExitRunFailed = 2;    // the main loop ended on a failure

  DConmanSvc();
  ~DConmanSvc() override;

  bool Stop(int reason) override;
  bool UserControl(uint32_t code, uint32_t* state) override;

  // The process's last word on a fatal signal or an uncaught exception (installed by the body):
  // CMEV_EXCEPTION with the record as data and the thread's name from the table, or "#0x<id>".
  // Async-signal-safe: it goes through EventLog::ReportFatal, which the body prepares first.
  static void ReportException(const platform::ExceptionRecord& record, uint32_t threadId);

  bool StopRequested() const { return m_stopRequested.load(); }
  uint32_t ShutCommand() const { return m_shutCmd; }
  int32_t ShutArgument() const { return m_shutArg; }

 protected:
  void Run(int argc, char** argv) override;

 private:
  enum class LoopEnd { kOrderly, kFailed };

  bool RequestStop(uint32_t command, int32_t argument);
  uint32_t Serve();
  uint32_t StartFailure() const;
  void ReadMulticastSetting();
  bool EnterCloud();
  void BuildThreads();
  DThdBase* AddThread(std::unique_ptr<DThdBase> thread);
  bool WatchedThreadsCreated();
  uint32_t RunThreads();
  LoopEnd MainLoop();
  bool OnStopEvent(bool* stopping);
  void StopAllThreads();
  void RunDueWorkItems();
  void DestroyThreads();
  const char* ThreadNameOf(uint32_t threadId) const;

  // Written by the control thread, read by the body.
  std::atomic<bool> m_stopRequested{false};
  platform::Event m_stopEvent;
  platform::Event m_doneEvent;
  uint32_t m_shutCmd = SHUT_STOP;
  int32_t m_shutArg = 0;
  // Owned by the body's thread.
  DNetAddr m_group;  // the cloud's multicast group
  std::array<std::unique_ptr<DThdBase>, kMaxThreads> m_thd;
  std::atomic<size_t> m_thdCount{0};
  // The first entries, whose ends the main loop watches: the threads that run from start to stop.
  size_t m_watchedCount = 0;
  DThdBase* m_shutdownThd = nullptr;  // borrowed from m_thd
};
