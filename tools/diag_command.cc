#include "tools/diag_command.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diagserver/host/cloud_peers.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/stop_signals.h"
#include "platform/terminal_text.h"
#include "platform/unique_fd.h"
#include "tools/diag_filter_command.h"
#include "tools/usage.h"

namespace tools {
namespace {

using com::HRESULT;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// A watch ends when it is interrupted, not when a time-out says.
constexpr kj::Duration kWatchForever = 100 * 365 * 24 * kj::HOURS;

// The node whose server is asked: empty for this machine.
std::string g_node;

const char* StateName(int32_t state) {
  switch (state) {
    case harrowd::ASTState_NoError: return "NoError";
    case harrowd::ASTState_ReportReady: return "ReportReady";
  }
  return "unknown";
}

// Prints the error code in hex and returns the exit status, so that a caller can report and leave
// in one statement.
int Failure(const char* what, HRESULT hr) {
  std::fprintf(stderr, "trevel diag: %s failed: %08x\n", what, static_cast<unsigned>(hr));
  return kExitFailed;
}

// The server's AST object; a failure is reported and leaves the exit status in *exit.
bool Connect(harrowd::wire::AstObject::Client* ast, int* exit) {
  // A null capability is only a place to put the result; it is replaced when the object has been
  // created.
  com::wire::Unknown::Client object(nullptr);
  // The identity has to be in place before the object is created on another node. For this machine
  // it is not set.
  if (!g_node.empty()) com::SetRemoteIdentity(harrowd::CloudIdentity());
  const HRESULT hr = com::CreateInstance(harrowd::CLSID_AST, com::CLSCTX_ALL, g_node, harrowd::IID_IAST, &object);
  if (com::Failed(hr)) {
    *exit = Failure("reaching the diagnostics server", hr);
    return false;
  }
  *ast = object.castAs<harrowd::wire::AstObject>();
  return true;
}

HRESULT GetState(harrowd::wire::AstObject::Client& ast, int32_t* state) {
  // Stays a failure until a reply arrives, so a missing answer cannot pass for success.
  HRESULT answer = com::E_FAIL;
  const HRESULT call = com::Apartment::Current().Await(ast.getStateRequest().send().then([&](auto&& r) {
    answer = r.getHr();
    *state = r.getState();
  }));
  // Two things can go wrong: the call itself, or the method as reported in its reply. The call
  // comes first, because without a reply the answer means nothing.
  return com::Failed(call) ? call : answer;
}

int State(int argc, char** argv) {
  if (argc > 1) return UsageError("diag", "state takes at most one value");
  int exit = kExitOk;
  harrowd::wire::AstObject::Client ast(nullptr);
  if (!Connect(&ast, &exit)) return exit;
  if (argc == 1) {
    int32_t value = -1;
    if (std::strcmp(argv[0], "NoError") == 0) value = harrowd::ASTState_NoError;
    if (std::strcmp(argv[0], "ReportReady") == 0) value = harrowd::ASTState_ReportReady;
    if (value < 0) return UsageError("diag", std::string("unknown state ").append(argv[0]));
    auto request = ast.putStateRequest();
    request.setState(value);
    const HRESULT put = com::Apartment::Current().Call(request.send());
    if (com::Failed(put)) return Failure("setting State", put);
  }
  int32_t state = -1;
  const HRESULT hr = GetState(ast, &state);
  if (com::Failed(hr)) return Failure("reading State", hr);
  std::printf("%s\n", StateName(state));
  return kExitOk;
}

int Report(int argc, char** argv) {
  const bool all = argc == 1 && std::strcmp(argv[0], "--all") == 0;
  if (argc > 1 || (argc == 1 && !all)) return UsageError("diag", "report takes only --all");
  int exit = kExitOk;
  harrowd::wire::AstObject::Client ast(nullptr);
  if (!Connect(&ast, &exit)) return exit;
  auto request = ast.generateReportRequest();
  request.setAllNodes(all ? 1 : 0);
  // A report over the whole cloud takes as long as its slowest node.
  const HRESULT hr = com::Apartment::Current().Call(request.send(), 10 * kj::MINUTES);
  if (com::Failed(hr)) return Failure("the report", hr);
  std::printf("report done\n");
  return kExitOk;
}

// Prints the State each time the server says it changed.
class WatchSink final : public harrowd::wire::PropertyNotifySink::Server {
 public:
  // The sink keeps its own reference to the server's object, because onChanged needs it for as
  // long as the server can call.
  explicit WatchSink(harrowd::wire::AstObject::Client ast) : ast_(kj::mv(ast)) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {harrowd::IID_IPropertyNotifySink}, thisCap());
  }
  kj::Promise<void> onChanged(OnChangedContext context) override {
    context.getResults().setHr(com::S_OK);
    // The notification is used only as a signal and the value is fetched separately. After two
    // quick changes, both lines may therefore show the later State. The server's call completes
    // once this read and the printing are done.
    return ast_.getStateRequest().send().then([](auto&& r) {
      std::printf("State %s\n", StateName(r.getState()));
      // Output to a pipe or file is buffered in blocks, so without the flush a reader would see
      // changes late.
      std::fflush(stdout);
    });
  }
  kj::Promise<void> onRequestEdit(OnRequestEditContext context) override {
    // S_OK allows the edit; this sink only observes and has no reason to object.
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  harrowd::wire::AstObject::Client ast_;
};

int Watch(int argc, char**) {
  if (argc != 0) return UsageError("diag", "watch takes no arguments");
  const platform::UniqueFd signals = platform::OpenStopSignals();
  int exit = kExitOk;
  harrowd::wire::AstObject::Client ast(nullptr);
  if (!Connect(&ast, &exit)) return exit;
  com::Apartment& apartment = com::Apartment::Current();
  auto find = ast.findConnectionPointRequest();
  find.setIid(harrowd::IID_IPropertyNotifySink);
  auto advise = find.send().getPoint().adviseRequest();
  advise.setSink(kj::heap<WatchSink>(ast));
  const HRESULT advised = apartment.Call(advise.send());
  if (com::Failed(advised)) return Failure("connecting to State", advised);
  std::printf("watching State (interrupt to stop)\n");
  std::fflush(stdout);
  auto stop = apartment.LowLevel().wrapInputFd(signals.Get());
  signalfd_siginfo info{};
  // Served meanwhile: the server's calls to the sink, for as long as it takes.
  static_cast<void>(apartment.Await(stop->read(&info, sizeof info), kWatchForever));
  return kExitOk;
}

int Classes(int argc, char**) {
  if (argc != 0) return UsageError("diag", "classes takes no arguments");
  struct Known {
    const char* name;
    const char* clsid;
  };
  constexpr Known kClasses[] = {{"AST", harrowd::CLSID_AST},
                                {"CLMainDataDumper", harrowd::CLSID_CLMainDataDumper},
                                {"OFSequentialStream", harrowd::CLSID_OFSequentialStream},
                                {"CLFilterDumper", harrowd::CLSID_CLFilterDumper},
                                {"CLFileRetriever", harrowd::CLSID_CLFileRetriever}};
  int registered = 0;
  for (const Known& known : kClasses) {
    std::string program;
    std::string appId;
    const bool found = com::Succeeded(com::RegisteredServer(known.clsid, &program, &appId));
    registered += found ? 1 : 0;
    std::printf("%-20s %s  %s\n", known.name, known.clsid, found ? platform::TerminalSafe(program).c_str() : "(not registered)");
  }
  return registered == 0 ? kExitFailed : kExitOk;
}

}  // namespace

int DiagCommand(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[0], "--node") == 0) {
    g_node = argv[1];
    argc -= 2;
    argv += 2;
  }
  if (argc < 1) return UsageError("diag", "no action given");
  const std::string action = argv[0];
  if (action == "state") return State(argc - 1, argv + 1);
  if (action == "report") return Report(argc - 1, argv + 1);
  if (action == "watch") return Watch(argc - 1, argv + 1);
  if (action == "classes") return Classes(argc - 1, argv + 1);
  if (action == "filter") {
    if (!g_node.empty()) return UsageError("diag", "filter takes no --node: it reads this machine's settings");
    return DiagFilterCommand(argc - 1, argv + 1);
  }
  return UsageError("diag", "unknown action " + action);
}

}  // namespace tools
