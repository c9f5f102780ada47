#include "cairnd/conman.h"

#include <malloc.h>

#include <cstdio>
#include <span>
#include <vector>

#include "cairnd/engine_events.h"
#include "cairnd/metrics_file.h"
#include "cairnd/test_library.h"
#include "cloud/dirinstance_item.h"
#include "cloud/leave.h"
#include "cloud/setup_signal.h"
#include "cloud/shutdown.h"
#include "cloud/startup.h"
#include "cloud/synch.h"
#include "cloud/xnodedir.h"
#include "engine/event_thread.h"
#include "engine/picknode.h"
#include "engine/policy.h"
#include "engine/vortanif.h"
#include "messaging/receive.h"
#include "messaging/requests.h"
#include "messaging/service_threads.h"
#include "node/globals.h"
#include "platform/assert.h"
#include "platform/sync_thread.h"
#include "platform/syscall.h"
#include "service/addr_form.h"
#include "service/eventlog.h"
#include "service/events.h"
#include "service/params.h"
#include "service/status.h"
#include "service/trace.h"
#include "update/update_processor.h"

DWorkQueue g_workQueue;

namespace {

constexpr char kBuildString[] = "$ID;0;Build;release;Cairnd.exe;;2/10/98 0:31";

// The service object the exception reporter looks its threads up in.
std::atomic<DConmanSvc*> s_conman{nullptr};

platform::Event MakeManualEvent() {
  std::optional<platform::Event> event = platform::Event::Create(platform::ResetMode::kManual);
  if (!event) throw DConmanSvc::XResource();
  return std::move(*event);
}

// "#0x<id>" in lower-case hexadecimal, written without the library's formatting, which a signal
// handler may not call.
void ThreadIdName(uint32_t threadId, char (&name)[16]) {
  char digits[8];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[threadId & 0xF];
    threadId >>= 4;
  } while (threadId != 0);
  size_t at = 0;
  for (char c : {'#', '0', 'x'}) name[at++] = c;
  while (count > 0) name[at++] = digits[--count];
  name[at] = '\0';
}

}  // namespace

DConmanSvc::DConmanSvc()
    : DService(kConmanServiceName, kConmanWindowClass),
      m_stopEvent(MakeManualEvent()),
      m_doneEvent(MakeManualEvent()) {
  s_conman.store(this);
}

DConmanSvc::~DConmanSvc() {
  DConmanSvc* self = this;
  s_conman.compare_exchange_strong(self, nullptr);
}

// The first stop request wins; later ones change nothing.
bool DConmanSvc::RequestStop(uint32_t command, int32_t argument) {
  if (m_stopRequested.load()) return false;
  m_shutCmd = command;
  m_shutArg = argument;
  m_stopRequested.store(true);
  m_stopEvent.Set();
  return true;
}

bool DConmanSvc::Stop(int) {
  m_stopRequested.store(true);
  m_stopEvent.Set();
  return true;
}

bool DConmanSvc::UserControl(uint32_t code, uint32_t* state) {
  switch (code & kCtrlMask) {
    case CMCTRL_DIRINSTANCE:
      // Nothing new starts once the service is on its way out.
      if (m_stopRequested.load()) return false;
      return DDirInstanceItem::Post(NodeDir(), g_workQueue, m_stopRequested, 0);
    case CMCTRL_STOP: {
      const int32_t argument = ((code & kCtrlAnchorUp) ? 1 : 0) - ((code & kCtrlAnchorDown) ? 1 : 0);
      if (RequestStop(SHUT_STOP, argument)) *state = SERVICE_STOP_PENDING;
      return true;
    }
    case CMCTRL_LEAVE:
      // An anchor gives its role up on the way out.
      if (RequestStop(SHUT_LEAVE_CLOUD, g_localFacts.IsAnchor() ? -1 : 0)) *state = SERVICE_STOP_PENDING;
      return true;
    default:
      return false;
  }
}

void DConmanSvc::Run(int, char**) {
  ReportAssertionsToEventLog("cairnd");
  g_eventLog.PrepareFatalReports();
  platform::InstallFatalHandler(&DConmanSvc::ReportException);
  g_eventLog.SetOutput(EventLog::kOutputStore);
  // Best effort: events are stored whether or not a reader can find their catalogue.
  IgnoreStatus(RegisterEventMessageFile());
  TraceStartup();
  Trace("%s", kBuildString);
  // Released when the body returns, after every thread that could call into it has ended.
  DTestLibrary testLibrary(&g_faultHooks);
  testLibrary.Load();
  SetServiceExitCode(Serve());
}

// 0 after an orderly stop, else the service's exit code for the failure, which has been reported.
uint32_t DConmanSvc::Serve() {
  if (g_vortanIf.LoadEngine() != CLSTATUS_SUCCESS) return StartFailure();
  ReadMulticastSetting();
  if (!EnterCloud()) return StartFailure();
  BuildThreads();
  const uint32_t exitCode = WatchedThreadsCreated() ? RunThreads() : StartFailure();
  DestroyThreads();
  return exitCode;
}

// The waits of start-up give up when a stop is asked for: that start ends as it was told to.
uint32_t DConmanSvc::StartFailure() const { return m_stopRequested.load() ? 0 : kExitStartFailed; }

// A present but invalid value is reported; the service then runs on the default group.
void DConmanSvc::ReadMulticastSetting() {
  const MulticastSetting setting = ReadMulticastAddress();
  m_group = DNetAddr(setting.addr);
  if (setting.invalidValue) g_eventLog.Report(CMEV_BADMCAST, AddrFormText(setting.addr).c_str());
}

// Membership first, then the engine's start, the directory the node may lack, and the engine's
// run. Any failure ends the service before its threads exist; each step has reported its own.
bool DConmanSvc::EnterCloud() {
  DStartupResult start;
  if (!Startup(m_stopEvent, &start)) return false;
  const DNodeIdentity self = NodeIdentity();
  TREVEL_ASSERT(!self.cloudName.IsEmpty());
  TREVEL_ASSERT(self.facts.Clid() != DClid::Null());
  TREVEL_ASSERT(self.facts.PermaClid() != DPermaClid::Null());
  TREVEL_ASSERT(self.facts.NetAddr().Length() != 0);
  TREVEL_ASSERT(!self.cloudId.IsNull());
  if (g_vortanIf.J0(self.facts) != CLSTATUS_SUCCESS) return false;
  if (start.directoryNeeded && !FetchDirectory(m_stopEvent, start.anchor)) return false;
  g_eventLog.Report(CMEV_STARTING, self.facts.NodeNameCStr(), self.facts.Clid().ToText().c_str(),
                    self.facts.PermaClid().ToText().c_str(), self.cloudName.CStr(),
                    self.facts.NetAddr().ToText().c_str());
  return g_vortanIf.J1(start.mode) == CLSTATUS_SUCCESS;
}

// The threads that run from start to stop come first and are watched; the on-demand ones follow.
// The Receive thread hands requests to the Request thread, which answers from the directory
// store; both sockets sit on the node's recorded address.
void DConmanSvc::BuildThreads() {
  auto requests =
      std::make_unique<DRequestThd>(&NodeDir(), AnchorUpdateRoles(NodeDir(), g_vortanIf));
  auto receive = std::make_unique<DReceiveThd>(m_group, g_localFacts.NetAddr(), requests.get(),
                                                &PickMessageRouter());
  g_receiveThd = static_cast<DReceiveThd*>(AddThread(std::move(receive)));
  g_requestThd = static_cast<DRequestThd*>(AddThread(std::move(requests)));
  AddThread(std::make_unique<DEventThd>(&g_vortanIf, &EngineEventRouter()));
  AddThread(std::make_unique<DPolicyThd>(MachinePagingStats(), &VortanInclinationTarget()));
  m_watchedCount = m_thdCount.load();
  g_synchThd = static_cast<DSynchThd*>(AddThread(std::make_unique<DSynchThd>(NodeDir(), g_vortanIf)));
  NodeDir().SetSyncRequester(g_synchThd);
  m_shutdownThd = AddThread(std::make_unique<DShutdownThd>(&m_shutCmd, &m_shutArg, &m_doneEvent));
  for (uint16_t id = 0; id < kPickIdCount; ++id) {
    g_pickThread[id] = static_cast<DPickNodeThd*>(AddThread(
        std::make_unique<DPickNodeThd>(id, &g_vortanIf, &VortanPickReports(), &g_workQueue)));
  }
}

DThdBase* DConmanSvc::AddThread(std::unique_ptr<DThdBase> thread) {
  const size_t count = m_thdCount.load();
  TREVEL_ASSERT_F(count < kMaxThreads, "m_thdCount < ARRAYSIZE(m_thd): %zu", count);
  m_thd[count] = std::move(thread);
  m_thdCount.store(count + 1);
  return m_thd[count].get();
}

// The first watched thread that could not be made is reported; the service cannot run without.
bool DConmanSvc::WatchedThreadsCreated() {
  for (size_t i = 0; i < m_watchedCount; ++i) {
    if (!m_thd[i]->Handle()) {
      g_eventLog.Report(CMEV_CRETHREAD, m_thd[i]->Name());
      return false;
    }
  }
  return true;
}

// The watched threads run until the main loop ends; only a loop that ended on the stop gets the
// orderly end.
uint32_t DConmanSvc::RunThreads() {
  IncrementSetupSignal();
  for (size_t i = 0; i < m_watchedCount; ++i) m_thd[i]->Start();
  malloc_trim(0);
  {
    // The metrics describe the running service: their file goes with the main loop.
    const DConmanMetricsFile metricsFile(g_vortanIf, NodeDir());
    if (MainLoop() != LoopEnd::kOrderly) return kExitRunFailed;
  }
  // The device connection ends with the process whatever the engine answers.
  IgnoreStatus(g_vortanIf.UnloadEngine());
  // Read again: the Shutdown thread may have turned a leave into a plain stop or the end of the
  // cloud.
  if ((m_shutCmd == SHUT_LEAVE_CLOUD || m_shutCmd == SHUT_END_CLOUD) && CompleteLeave(m_shutCmd)) {
    IncrementSetupSignal();
  }
  TraceClose();
  return 0;
}

DConmanSvc::LoopEnd DConmanSvc::MainLoop() {
  std::vector<platform::ThreadHandle> watched;
  for (size_t i = 0; i < m_watchedCount; ++i) watched.push_back(m_thd[i]->Handle());
  std::vector<platform::Waitable*> waits = {&m_stopEvent, &m_doneEvent, &g_workQueue.ReadyEvent()};
  for (platform::ThreadHandle& handle : watched) waits.push_back(&handle);
  constexpr size_t kFirstThread = 3;
  TREVEL_ASSERT_F(waits.size() <= kFirstThread + kMaxThreads, "waitCount <= firstThread + ARRAYSIZE(m_thd): %zu", waits.size());

  bool stopping = false;
  for (;;) {
    const platform::WaitResult result = platform::WaitAny(waits, g_workQueue.NextTimeout());
    if (result.status == platform::WaitStatus::kTimeout) {
      RunDueWorkItems();
    } else if (result.status != platform::WaitStatus::kSignalled) {
      g_eventLog.Report(CMEV_UNXERR, ClStatus::Win32(platform::LastWin32Error()));
      return LoopEnd::kFailed;
    } else if (result.index == 0) {
      if (!OnStopEvent(&stopping)) return LoopEnd::kFailed;
    } else if (result.index == 1) {
      if (!stopping) {
        g_eventLog.Report(CMEV_EVENTEX);
        return LoopEnd::kFailed;
      }
      StopAllThreads();
      return LoopEnd::kOrderly;
    } else if (result.index == 2) {
      RunDueWorkItems();
    } else {
      g_eventLog.Report(CMEV_THREADEX, m_thd[result.index - kFirstThread]->Name());
      return LoopEnd::kFailed;
    }
  }
}

// The first stop starts the Shutdown thread; later stop events only reset the event.
bool DConmanSvc::OnStopEvent(bool* stopping) {
  if (!*stopping) {
    *stopping = true;
    if (!m_shutdownThd->Start()) {
      g_eventLog.Report(CMEV_CRETHREAD, "Shutdown");
      return false;
    }
  }
  m_stopEvent.Reset();
  return true;
}

// In table order, each thread to its end before the next is told.
void DConmanSvc::StopAllThreads() {
  for (size_t i = 0; i < m_thdCount.load(); ++i) {
    m_thd[i]->Stop();
    if (platform::ThreadHandle handle = m_thd[i]->Handle()) handle.Wait(platform::kInfinite);
  }
}

void DConmanSvc::RunDueWorkItems() {
  while (std::unique_ptr<DWorkItem> item = g_workQueue.Dequeue()) item->Run();
}

// Every thread ends first, in table order, so that none still hands work to an object that is
// gone (the Receive thread to the Request thread); then the objects go in the reverse order of
// construction.
void DConmanSvc::DestroyThreads() {
  m_shutdownThd = nullptr;
  for (size_t i = 0; i < m_thdCount.load(); ++i) m_thd[i]->Kill();
  g_pickThread.fill(nullptr);
  NodeDir().SetSyncRequester(nullptr);
  g_synchThd = nullptr;
  g_receiveThd = nullptr;
  g_requestThd = nullptr;
  for (size_t count = m_thdCount.load(); count > 0; --count) {
    m_thdCount.store(count - 1);
    m_thd[count - 1].reset();
  }
}

const char* DConmanSvc::ThreadNameOf(uint32_t threadId) const {
  const char* name = nullptr;
  for (size_t i = 0; i < m_thdCount.load(); ++i) {
    if (m_thd[i] && m_thd[i]->ThreadId() == threadId) {
      TREVEL_ASSERT_F(name == nullptr, "ret == NULL: thread %#x is %s and %s", threadId, name, m_thd[i]->Name());
      name = m_thd[i]->Name();
    }
  }
  return name;
}

// Runs on the failing thread: names it from the table, or by its id, and reports the record.
void DConmanSvc::ReportException(const platform::ExceptionRecord& record, uint32_t threadId) {
  const DConmanSvc* svc = s_conman.load();
  const char* known = svc ? svc->ThreadNameOf(threadId) : nullptr;
  char name[16];
  if (known == nullptr) ThreadIdName(threadId, name);
  g_eventLog.ReportFatal(CMEV_EXCEPTION, std::as_bytes(std::span(&record, 1)),
                         known ? known : name);
}
