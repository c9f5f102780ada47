#include "diagserver/host/module.h"

#include <arpa/inet.h>
#include <sys/signalfd.h>
#include <syslog.h>

#include <kj/async.h>

#include <cstdio>

#include "common/logprintf.h"
#include "common/regkey.h"
#include "diagserver/objects/alert_listeners.h"
#include "diagserver/objects/ast.h"
#include "diagserver/host/class_registration.h"
#include "diagserver/host/cloud_peers.h"
#include "diagserver/host/crash_dump_check.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/main_thread.h"
#include "diagserver/metrics/harrowd_metrics.h"
#include "diagserver/page/sentrel_page.h"
#include "diagserver/report/report_folder.h"
#include "diagserver/scan/scan_watcher.h"
#include "diagserver/settings/root_directory.h"
#include "diagserver/settings/sentrel_keys.h"
#include "diagserver/objects/served_classes.h"
#include "diagserver/host/service_unit.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/cloud_key.h"
#include "platform/com/module_lock.h"
#include "platform/com/object_server.h"
#include "platform/named_mutex.h"
#include "platform/stop_signals.h"
#include "platform/sync_clock.h"
#include "platform/syscall.h"
#include "service/params.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using com::HRESULT;

class IgnoreErrors final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&&) override {}
};

// A message box of the service: nobody sits at a service's desk, so it is logged.
void ShowMessage(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kServiceName, text.c_str());
  LogPrintf("%s", text.c_str());
}

std::string AppIdKey() { return std::string("Software\\Classes\\AppID\\") + kAppId; }

bool WriteFilterDumper() {
  CLRegKey key(kFilterDumperKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  return key.Ok() && key.WriteString("Dumper Description String", "Trevel Filter Dumper") &&
         key.WriteString("CLSID", CLSID_CLFilterDumper);
}

HRESULT SetServiceMode(bool service) {
  CLRegKey app(AppIdKey().c_str(), RK_ROOT_MACHINE, RK_READ | RK_WRITE | RK_OPEN);
  if (!app.Ok()) return com::HresultFromWin32(platform::kErrorFileNotFound);
  static_cast<void>(app.DeleteValue("LocalService"));
  if (!service) return com::S_OK;
  if (!app.WriteString("LocalService", kServiceName) || !app.WriteString("ServiceParameters", "-Service")) {
    return com::REGDB_E_WRITEREGDB;
  }
  return com::S_OK;
}

// How often a node of no cloud looks again whether it has joined one.
constexpr kj::Duration kCloudPoll = 2 * kj::SECONDS;

// Other nodes of the cloud reach the server over TCP, on the node's own address and secured by
// the cloud key; a node of no cloud, or without the key, serves only itself. S_FALSE while it
// belongs to none or holds no key. The socket systemd handed over, when it did, is served rather
// than one of the server's own.
HRESULT ListenForCloud(com::ObjectServer& server, int handedFd) {
  com::SetRemoteIdentity(CloudIdentity());
  if (LocalCloudId().empty()) return com::S_FALSE;
  com::KeyRing keys;
  if (com::LoadKeyRing("", &keys) != com::KeyStatus::kOk) return com::S_FALSE;
  com::RemoteAccess access;
  if (!LocalListenAddress(&access.address)) return com::S_FALSE;
  access.address.sin_port = htons(com::ObjectPort(kAppId));
  access.handedFd = handedFd;
  return server.ListenRemote(std::move(access));
}

// Where the service's socket listens: the node's own address when it has one already.
std::string SocketListen() {
  const std::string port = std::to_string(com::ObjectPort(kAppId));
  sockaddr_in address{};
  char text[INET_ADDRSTRLEN] = {};
  if (!LocalListenAddress(&address) || inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
    return port;
  }
  return std::string(text) + ":" + port;
}

// A node whose configuration manager is still creating or joining its cloud, or that has not
// been given the cloud key yet, is listened for as soon as it belongs to one and holds the key.
kj::Promise<void> ListenOnceInCloud(com::ObjectServer& server, int handedFd) {
  return com::Apartment::Current().Timer().afterDelay(kCloudPoll).then([&server, handedFd]() -> kj::Promise<void> {
    const HRESULT hr = ListenForCloud(server, handedFd);
    if (hr != com::S_FALSE) {
      LogPrintf("Listening for the cloud returned %x\n", static_cast<unsigned>(hr));
      return kj::READY_NOW;
    }
    return ListenOnceInCloud(server, handedFd);
  });
}

}  // namespace

HarrowdModule::HarrowdModule(std::string modulePath) : modulePath_(std::move(modulePath)) {}

// In the order the server has always registered; a service that cannot be installed or removed
// is shown and registration goes on.
HRESULT HarrowdModule::Register(bool service) {
  std::string why;
  if (!UninstallService(&why)) ShowMessage(why);
  HRESULT hr = RegisterAppId();
  if (com::Failed(hr)) return hr;
  hr = SetServiceMode(service);
  if (com::Failed(hr)) return hr;
  if (service && !InstallService(modulePath_, SocketListen(), &why)) ShowMessage(why);
  hr = RegisterClasses(modulePath_);
  if (!WriteFilterDumper()) return com::REGDB_E_WRITEREGDB;
  return hr;
}

// The filter dumper's key stays: it belongs to the dumpers, not to the registration.
HRESULT HarrowdModule::Unregister() {
  UnregisterAppId();
  std::string why;
  if (!UninstallService(&why)) ShowMessage(why);
  UnregisterClasses();
  return com::S_OK;
}

int HarrowdModule::Start() {
  platform::NamedMutex running;
  if (running.TryAcquire(kProcessLock) != platform::kErrorSuccess) return kAlreadyRunning;
  CLRegKey app(AppIdKey().c_str(), RK_ROOT_MACHINE, RK_READ | RK_OPEN);
  if (!app.Ok()) return static_cast<int>(platform::kErrorFileNotFound);
  static_cast<void>(app.ReadValue("LocalService"));
  serviceFlag_ = app.Status() != RKS_NOT_FOUND;
  // A service that systemd did not start runs as a local server in this process.
  if (serviceFlag_ && !StartedBySystemd()) serviceFlag_ = false;
  if (serviceFlag_) NoteServiceProcess();
  Run();
  if (serviceFlag_) {
    ForgetServiceProcess();
    LogPrintf("Service stopped");
  }
  return exitCode_;
}

void HarrowdModule::Run() {
  com::Apartment& apartment = com::Apartment::Current();
  // The trace keeps within the bound of the node's event log, and by the same rule.
  static_cast<void>(CLTracefile::Init("c:\\harrowd.txt", CLTracefile::kAppend, ReadConmanDword(kParamMaxLogSize)));
  CLTracefile::TimeStamp(1);
  const platform::UniqueFd signals = platform::OpenStopSignals();
  auto quit = kj::newPromiseAndFulfiller<void>();
  IgnoreErrors ignore;
  kj::TaskSet tasks(ignore);

  // The process's own table: the server's own activations (the crash-dump check's) are made in
  // process from it.
  com::ClassTable& classes = com::ClassTable::Process();
  RegisterServedClasses(classes);
  // Other nodes are served from a table of their own, whose objects keep what other nodes hold
  // of the server's shared lists apart from what local programs hold.
  com::ClassTable remoteClasses;
  RegisterServedClasses(remoteClasses, Origin::kRemote);
  const com::LogSink log = [](const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    CLTracefile::Trace("%s\n", line.c_str());
  };
  // A member of the machine root's group who is neither root nor its owner (a desktop user's
  // tray) is served what the tray uses, and not the registry or the dumpers.
  com::ClassTable trayClasses;
  RegisterTrayClasses(trayClasses);
  com::ObjectServer server(classes, log);
  server.ServeGroupMembersFrom(trayClasses);
  com::ObjectServer remoteServer(remoteClasses, log);
  HRESULT hr = server.ListenLocal(com::LocalEndpointOf(kAppId));
  const int handedFd = TakeHandedSocket();
  if (com::Succeeded(hr)) hr = ListenForCloud(remoteServer, handedFd);
  if (hr == com::S_FALSE) {
    tasks.add(ListenOnceInCloud(remoteServer, handedFd));
    hr = com::S_OK;
  }
  LogPrintf("_Module.RegisterClassObjects in Harrowd.cpp returned %x\n", static_cast<unsigned>(hr));
  LogPrintf("Service started");
  const HarrowdMetricsFile metricsFile;
  // The last release may come on any thread: the end of a local server is posted to this one,
  // which ends unless a client has come meanwhile.
  if (!serviceFlag_) {
    com::ModuleLock::Process().OnLastRelease([&quit] {
      main_thread::Post([&quit](wire::AstObject::Client&, kj::TaskSet&) {
        if (com::ModuleLock::Process().Count() == 0) quit.fulfiller->fulfill();
      });
    });
  }
  auto stop = apartment.LowLevel().wrapInputFd(signals.Get());
  signalfd_siginfo info{};
  tasks.add(stop->read(&info, sizeof info).then([&quit] { quit.fulfiller->fulfill(); }));

  // Posts from the subsystems wait for the loop from here on; the watcher starts before the
  // server's own object, and so before the subsystems that Init makes.
  if (!main_thread::Open()) LogPrintf("The main thread cannot take posts");
  ScanWatcher watcher(&HarrowdModule::PostAlert);
  if (!watcher.Start()) LogPrintf("The drive scan watcher did not start");
  page::SentrelPage& page = page::SentrelPage::Process();
  page.Start(UnderRootDirectory("AST/AST.htm"), ReportFolder());
  // The server's own object takes no share of the count: a local server ends with its clients.
  wire::AstObject::Client ast = NewHostAst();
  LogPrintf("CoCreateInstance(CLSID_AST,...) in Harrowd.cpp returned %x\n", 0u);
  hr = apartment.Call(ast.initRequest().send());
  LogPrintf("pAST->Init() in Harrowd.cpp returned %x\n", static_cast<unsigned>(hr));
  if (com::Succeeded(hr)) {
    {
      const com::OwnWorkLock own;
      CheckForNewCrashDump();
    }
    const kj::Promise<void> serving = main_thread::Serve(ast, tasks);
    quit.promise.wait(apartment.WaitScope());
  }
  main_thread::Close();
  page.Stop();
  // The watcher's waits all look at its stop, so that it ends at once.
  watcher.Stop();
  com::ModuleLock::Process().OnLastRelease(nullptr);
}

void HarrowdModule::PostAlert(const std::string& text) {
  main_thread::Post([text](wire::AstObject::Client&, kj::TaskSet& tasks) {
    tasks.add(AlertListeners::Process().Broadcast(text).then([text](size_t heard) {
      if (heard != 0) return;
      CLTracefile::Trace("%s\n", text.c_str());
      syslog(LOG_WARNING, "%s", text.c_str());
    }));
  });
}

}  // namespace harrowd
