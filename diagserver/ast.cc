/*
 * Serves the AST object through which clients reach the server's state property, its three
 * subsystems and its technical report. The objects hold little themselves: the state and the
 * connected sinks live in the process-wide AstState, and the subsystems are reached through
 * accessor functions, so separate AST objects work on the same data. A client that wants change
 * notices asks findConnectionPoint for a connection point and calls advise on it, after which a
 * putState through another AST object reaches its sink too. Results travel as an HRESULT inside
 * the reply.
 */
#include "diagserver/ast.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "diagserver/ast_state.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/subsystems.h"
#include "diagserver/typelib.h"
#include "platform/com/module_lock.h"
#include "standins/scrivel/tracefile.h"

namespace harrowd {
namespace {

using com::HRESULT;

// Init runs one object's creation calls at a time, whichever object and thread it comes from.
std::mutex initMu;

// The connection point for IPropertyNotifySink on the process's State.
class ConnectionPointImpl final : public wire::ConnectionPoint::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_IConnectionPoint}, thisCap());
  }

  // A sink that does not answer IPropertyNotifySink cannot connect.
  kj::Promise<void> advise(AdviseContext context) override {
    // The sink is asked for the interface first, and the object it answers with, not the sink
    // passed in, is what gets connected.
    auto request = context.getParams().getSink().queryInterfaceRequest();
    request.setIid(IID_IPropertyNotifySink);
    // The second continuation takes a call that failed outright, such as one to a sink that has
    // gone away, and turns it into the same HRESULT as a refusal. The cookie stays 0 unless Advise
    // sets it.
    return request.send().then(
        [context](capnp::Response<com::wire::Unknown::QueryInterfaceResults>&& answer) mutable {
          uint32_t cookie = 0;
          HRESULT hr = com::CONNECT_E_CANNOTCONNECT;
          if (com::Succeeded(answer.getHr())) {
            hr = AstState::Process().Advise(answer.getObject().castAs<wire::PropertyNotifySink>(), &cookie);
          }
          context.getResults().setHr(hr);
          context.getResults().setCookie(cookie);
        },
        [context](kj::Exception&&) mutable { context.getResults().setHr(com::CONNECT_E_CANNOTCONNECT); });
  }

  kj::Promise<void> unadvise(UnadviseContext context) override {
    context.getResults().setHr(AstState::Process().Unadvise(context.getParams().getCookie()));
    return kj::READY_NOW;
  }

 private:
  com::ObjectLock lock_;
};

class AstImpl final : public wire::AstObject::Server {
 public:
  // `counted` decides whether the object holds a com::ObjectLock for as long as it lives.
  explicit AstImpl(bool counted) : lock_(counted ? std::make_unique<com::ObjectLock>() : nullptr) {}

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
    // The reply waits until the sinks have been told. Put yields no result of its own, so a sink
    // that failed does not show in the HRESULT.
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

  // The report's failures are its own to trace: the call succeeds whatever became of it.
  kj::Promise<void> generateReport(GenerateReportContext context) override {
    TechReportSubsystem().Get().GenerateTechnicalReport(context.getParams().getAllNodes());
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

  kj::Promise<void> findConnectionPoint(FindConnectionPointContext context) override {
    // Both ids are put in canonical form first, so the comparison does not depend on how the
    // caller spelled its id.
    const bool known =
        com::CanonicalId(context.getParams().getIid().cStr()) == com::CanonicalId(IID_IPropertyNotifySink);
    context.getResults().setHr(known ? com::S_OK : com::CONNECT_E_NOCONNECTION);
    // A new connection point for each request is enough, since it keeps no connections: a cookie
    // from one can be given to unadvise on another.
    if (known) context.getResults().setPoint(kj::heap<ConnectionPointImpl>());
    return kj::READY_NOW;
  }

  // Another node's report asks for this node's data; it comes with the reports.
  kj::Promise<void> dumpData(DumpDataContext context) override {
    context.getResults().setHr(com::E_NOTIMPL);
    return kj::READY_NOW;
  }

 private:
  // Technical report first, then diagnosis, then events; the first failure ends it.
  HRESULT Init() {
    std::lock_guard lock(initMu);
    // The flag belongs to this object while the mutex is shared by them all. A repeated Init here
    // does nothing, but the first Init of another AST object calls the three Create functions
    // again.
    if (initialised_) return com::S_OK;
    struct Creation {
      const char* call;
      HRESULT (*create)();
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointers
    // in Creation.
    constexpr Creation kCreations[] = {
        {"CreateTechReportSubsystem()", [] { return TechReportSubsystem().Create(); }},
        {"CreateDiagnosticSubsystem()", [] { return DiagnosticSubsystem().Create(); }},
        {"CreateEventSubsystem()", [] { return EventSubsystem().Create(); }},
    };
    for (const Creation& creation : kCreations) {
      const HRESULT hr = creation.create();
      CLTracefile::Trace("%s returned %x\n", creation.call, static_cast<unsigned>(hr));
      // The flag stays false, so the next Init starts again from the top. If the diagnostic
      // subsystem fails, the event subsystem is not tried, and the retry calls the technical
      // report's Create once more.
      if (com::Failed(hr)) return hr;
    }
    initialised_ = true;
    return com::S_OK;
  }

  std::unique_ptr<com::ObjectLock> lock_;  // none for the server's own object
  bool initialised_ = false;
};

}  // namespace

void RegisterAstClass(com::ClassTable& classes) {
  // Each activation makes an object of its own, holding a lock.
  classes.Register(CLSID_AST, [] { return com::wire::Unknown::Client(kj::heap<AstImpl>(true)); });
}

// The server's own object takes no lock, so it does not add to the count that client-made objects
// keep.
wire::AstObject::Client NewHostAst() { return kj::heap<AstImpl>(false); }

}  // namespace harrowd
