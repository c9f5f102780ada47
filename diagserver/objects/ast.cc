#include "diagserver/objects/ast.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "common/regkey.h"
#include "diagserver/objects/ast_state.h"
#include "diagserver/report/dump_output.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/objects/ole_date.h"
#include "diagserver/report/report_queue.h"
#include "diagserver/settings/sentrel_keys.h"
#include "diagserver/events/event_subsystem.h"
#include "diagserver/report/diagnostic_subsystem.h"
#include "diagserver/report/techreport_subsystem.h"
#include "diagserver/trace_call.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/module_lock.h"
#include "platform/string_printf.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using com::HRESULT;

// Init runs one object's creation calls at a time, whichever object and thread it comes from.
std::mutex initMu;

// "Last Dump At" as it was, replaced by now: its date (0.0 when there is none, so that a node's
// first dump shows the zero date) and its display ("Never" for a date that formats as nothing).
std::pair<double, std::string> TakeLastDumpTime() {
  CLRegKey dumpers(kDumpersKey, RK_ROOT_COMPONENTS, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
  const std::string text = dumpers.ReadString("Last Dump At", "");
  const double last = std::strtod(text.c_str(), nullptr);
  static_cast<void>(
      dumpers.WriteString("Last Dump At", platform::StringPrintf("%.14lf", OleDateNow()).c_str()));
  const std::string shown = FormatOleDate(last);
  return {last, shown.empty() ? "Never" : shown};
}

// The connection point for IPropertyNotifySink on the process's State, for a caller of `origin`.
class ConnectionPointImpl final : public wire::ConnectionPoint::Server {
 public:
  explicit ConnectionPointImpl(Origin origin) : origin_(origin) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_IConnectionPoint}, thisCap());
  }

  // A sink that does not answer IPropertyNotifySink cannot connect.
  kj::Promise<void> advise(AdviseContext context) override {
    auto request = context.getParams().getSink().queryInterfaceRequest();
    request.setIid(IID_IPropertyNotifySink);
    return request.send().then(
        [context, origin = origin_](capnp::Response<com::wire::Unknown::QueryInterfaceResults>&& answer) mutable {
          uint32_t cookie = 0;
          HRESULT hr = com::CONNECT_E_CANNOTCONNECT;
          if (com::Succeeded(answer.getHr())) {
            hr = AstState::Process().Advise(answer.getObject().castAs<wire::PropertyNotifySink>(), origin, &cookie);
          }
          context.getResults().setHr(hr);
          context.getResults().setCookie(cookie);
        },
        [context](kj::Exception&&) mutable { context.getResults().setHr(com::CONNECT_E_CANNOTCONNECT); });
  }

  kj::Promise<void> unadvise(UnadviseContext context) override {
    context.getResults().setHr(AstState::Process().Unadvise(context.getParams().getCookie(), origin_));
    return kj::READY_NOW;
  }

 private:
  Origin origin_;
  com::ObjectLock lock_;
};

class AstImpl final : public wire::AstObject::Server {
 public:
  AstImpl(bool counted, Origin origin)
      : origin_(origin), lock_(counted ? std::make_unique<com::ObjectLock>() : nullptr) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(
        context, {IID_IAST, IID_ICLDumpData, IID_IDispatch, IID_ISupportErrorInfo, IID_IConnectionPointContainer},
        thisCap());
  }

  kj::Promise<void> init(InitContext context) override {
    context.getResults().setHr(Init());
    return kj::READY_NOW;
  }

  kj::Promise<void> getState(GetStateContext context) override {
    context.getResults().setHr(com::S_OK);
    context.getResults().setState(AstState::Process().Get());
    return kj::READY_NOW;
  }

  kj::Promise<void> putState(PutStateContext context) override {
    return AstState::Process().Put(context.getParams().getState()).then([context]() mutable {
      context.getResults().setHr(com::S_OK);
    });
  }

  kj::Promise<void> createEventSubsystem(CreateEventSubsystemContext context) override {
    context.getResults().setHr(EventSubsystem().Create());
    return kj::READY_NOW;
  }

  kj::Promise<void> createDiagnosticSubsystem(CreateDiagnosticSubsystemContext context) override {
    context.getResults().setHr(DiagnosticSubsystem().Create());
    return kj::READY_NOW;
  }

  kj::Promise<void> createTechReportSubsystem(CreateTechReportSubsystemContext context) override {
    context.getResults().setHr(TechReportSubsystem().Create());
    return kj::READY_NOW;
  }

  // The report's failures are its own to trace: the call succeeds whatever became of it, once a
  // report that covers it has been made. Reports wait for other objects' answers, which this
  // thread could not serve while it waited: they are made by the report queue's own thread.
  kj::Promise<void> generateReport(GenerateReportContext context) override {
    return ReportQueue::Process().Request(context.getParams().getAllNodes()).then(
        [context]() mutable { context.getResults().setHr(com::S_OK); },
        [context](kj::Exception&&) mutable { context.getResults().setHr(com::S_OK); });
  }

  kj::Promise<void> findConnectionPoint(FindConnectionPointContext context) override {
    const bool known =
        com::CanonicalId(context.getParams().getIid().cStr()) == com::CanonicalId(IID_IPropertyNotifySink);
    context.getResults().setHr(known ? com::S_OK : com::CONNECT_E_NOCONNECTION);
    if (known) context.getResults().setPoint(kj::heap<ConnectionPointImpl>(origin_));
    return kj::READY_NOW;
  }

  // This node's part of a report, possibly asked by another node: the time line, then the main
  // data dumper's output since the last dump. "Last Dump At" moves whether or not the dump works.
  kj::Promise<void> dumpData(DumpDataContext context) override {
    auto made = com::CreateInstanceLater(CLSID_CLMainDataDumper, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER,
                                         "", IID_ICLDumpData);
    return made.then([context](com::Activation&& dumper) mutable -> kj::Promise<void> {
      TraceCall("CoCreateInstance(CLSID_CLMainDataDumper,...)", dumper.hr);
      context.getResults().setHr(com::Failed(dumper.hr) ? dumper.hr : com::S_OK);
      if (com::Failed(dumper.hr)) return kj::READY_NOW;
      const auto [lastDump, lastShown] = TakeLastDumpTime();
      auto stream = context.getParams().getDumpStream();
      return OpenDumpOutput(stream).then([lastShown = lastShown](DumpOutput&& output) -> kj::Promise<void> {
        if (com::Failed(output.hr)) return kj::READY_NOW;
        const std::string heading = platform::StringPrintf("*****Current time %s last dump at %s****\n",
                                                           FormatOleDate(OleDateNow()).c_str(), lastShown.c_str());
        return WriteDump(output.stream, heading).ignoreResult();
      }).then([dumper = kj::mv(dumper), stream, lastDump = lastDump]() mutable {
        auto request = dumper.object.castAs<wire::CLDumpData>().dumpDataRequest();
        request.setDumpStream(stream);
        request.setParameterString("");
        request.setStartDateInSec(lastDump);
        request.setEndDateInSec(0.0);
        request.setVerbose(0);
        return com::Apartment::Current().CallLater(request.send(), kDumpTimeout).ignoreResult();
      });
    });
  }

 private:
  // Technical report first, then diagnosis, then events; the first failure ends it.
  HRESULT Init() {
    std::lock_guard lock(initMu);
    if (initialised_) return com::S_OK;
    struct Creation {
      const char* call;
      HRESULT (*create)();
    };
    constexpr Creation kCreations[] = {
        {"CreateTechReportSubsystem()", [] { return TechReportSubsystem().Create(); }},
        {"CreateDiagnosticSubsystem()", [] { return DiagnosticSubsystem().Create(); }},
        {"CreateEventSubsystem()", [] { return EventSubsystem().Create(); }},
    };
    for (const Creation& creation : kCreations) {
      const HRESULT hr = creation.create();
      TraceCall(creation.call, hr);
      if (com::Failed(hr)) return hr;
    }
    initialised_ = true;
    return com::S_OK;
  }

  Origin origin_;
  std::unique_ptr<com::ObjectLock> lock_;  // none for the server's own object
  bool initialised_ = false;
};

}  // namespace

void RegisterAstClass(com::ClassTable& classes, Origin origin) {
  classes.Register(CLSID_AST, [origin] { return com::wire::Unknown::Client(kj::heap<AstImpl>(true, origin)); });
}

wire::AstObject::Client NewHostAst() { return kj::heap<AstImpl>(false, Origin::kLocal); }

}  // namespace harrowd
