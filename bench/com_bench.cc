// The object layer's call costs beside the RPC floor, in one run: a bare Cap'n Proto call between
// two threads over a Unix socket pair (the floor), then the server's State get and a report's
// DumpData (into a stream of the benchmark's, as a reporting node passes its own) through the
// layer from a harrowd process, over its run/ socket (plain, checked by credentials) and over
// TCP on loopback (secured with the cloud key), an activation of AST on the cached connection,
// and what a new connection to another node costs: a plain TCP connection to a listener that only
// closes it, and one with the key's TLS handshake and the server's admission, to a quiet object
// server of the benchmark's own and to harrowd. harrowd runs in a machine root of the benchmark's own, registered as
// a service so that it outlives each benchmark's objects; the remote connection is secured with
// the machine root's cloud key, which the benchmark holds too.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <capnp/rpc-twoparty.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "bench/bench_root.h"
#include "common/regkey.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/com/cloud_key.h"
#include "platform/com/object_server.h"
#include "platform/com/objects.capnp.h"
#include "platform/com/secure_channel.h"
#include "platform/unique_fd.h"
#include "tests/support/loopback_identity.h"

namespace {

constexpr char kRemoteName[] = "bench-remote";
const uint8_t kCloudId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t kLoopbackAddress[] = {6, 0, 2, 0, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // 127.0.0.1

// The trivial object of the floor: answers every QueryInterface with itself.
class Trivial final : public com::wire::Unknown::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }
};

void BM_RawCapnpCallFloor(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return state.SkipWithError("socketpair");
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread server([fd = fds[1], stopped] {
    com::Apartment& apartment = com::Apartment::Current();
    auto stream = apartment.LowLevel().wrapSocketFd(fd, kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    capnp::TwoPartyVatNetwork network(*stream, capnp::rpc::twoparty::Side::SERVER);
    auto rpc = capnp::makeRpcServer(network, kj::heap<Trivial>());
    static_cast<void>(apartment.Await(network.onDisconnect(), 24 * kj::HOURS));
    *stopped = true;
  });
  {
    com::Apartment& apartment = com::Apartment::Current();
    auto stream = apartment.LowLevel().wrapSocketFd(fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
    capnp::TwoPartyClient client(*stream);
    auto object = client.bootstrap().castAs<com::wire::Unknown>();
    for (auto _ : state) {
      auto request = object.queryInterfaceRequest();
      request.setIid("x");
      request.send().wait(apartment.WaitScope());
    }
  }
  server.join();
}
BENCHMARK(BM_RawCapnpCallFloor)->UseRealTime();

// harrowd registered and running as a service in the benchmark's machine root.
class Server {
 public:
  Server() {
    if (!root_.Ok()) return;
    setenv("TREVEL_SYSTEMD_DIR", (root_.Path() + "/systemd").c_str(), 1);
    if (Run({"-Service"}) != 0) return;
    CLRegKey parameters("Parameters", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    if (!parameters.WriteBinary("CloudId", kCloudId, sizeof kCloudId)) return;
    CLRegKey conman("ConmanParams", RK_ROOT_ENGINE, RK_READ | RK_WRITE | RK_OPEN | RK_CREATE);
    if (!conman.WriteBinary("LocalAddress", kLoopbackAddress, sizeof kLoopbackAddress)) return;
    std::string key;
    if (com::GenerateKey(&key) != com::KeyStatus::kOk || com::InstallOnlyKey("", key) != com::KeyStatus::kOk) return;
    setenv("INVOCATION_ID", "bench", 1);
    pid_ = Spawn({});
    unsetenv("INVOCATION_ID");
    ok_ = pid_ > 0 && WaitListening();
    testsupport::UseLoopbackIdentity();
  }
  ~Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ok() const { return ok_; }

 private:
  pid_t Spawn(std::initializer_list<const char*> args) {
    const pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>(HARROWD_BIN)};
      for (const char* a : args) argv.push_back(const_cast<char*>(a));
      argv.push_back(nullptr);
      execv(HARROWD_BIN, argv.data());
      _exit(127);
    }
    return pid;
  }
  int Run(std::initializer_list<const char*> args) {
    const pid_t pid = Spawn(args);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool WaitListening() {
    const std::string endpoint = root_.Path() + "/run/com-" + std::string(harrowd::kAppId);
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(endpoint)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  BenchMachineRoot root_;
  pid_t pid_ = -1;
  bool ok_ = false;
};

Server& TheServer() {
  static Server server;
  return server;
}

void StateGet(benchmark::State& state, const char* node) {
  if (!TheServer().Ok()) return state.SkipWithError("harrowd did not start");
  com::wire::Unknown::Client object(nullptr);
  if (com::Failed(com::CreateInstance(harrowd::CLSID_AST, com::CLSCTX_ALL, node, harrowd::IID_IAST, &object))) {
    return state.SkipWithError("no AST object");
  }
  auto ast = object.castAs<harrowd::wire::AstObject>();
  kj::WaitScope& wait = com::Apartment::Current().WaitScope();
  for (auto _ : state) benchmark::DoNotOptimize(ast.getStateRequest().send().wait(wait).getState());
}

void BM_StateGetLocal(benchmark::State& state) { StateGet(state, ""); }
BENCHMARK(BM_StateGetLocal)->UseRealTime();

void BM_StateGetRemoteLoopback(benchmark::State& state) { StateGet(state, kRemoteName); }
BENCHMARK(BM_StateGetRemoteLoopback)->UseRealTime();

// A report's output stream: takes every write.
class Sink final : public harrowd::wire::CLDumpFileStream::Server {
 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    context.getResults().setHr(com::S_OK);
    context.getResults().setObject(thisCap());
    return kj::READY_NOW;
  }
  kj::Promise<void> write(WriteContext context) override {
    context.getResults().setHr(com::S_OK);
    context.getResults().setWritten(static_cast<uint32_t>(context.getParams().getData().size()));
    return kj::READY_NOW;
  }
};

void DumpData(benchmark::State& state, const char* node) {
  if (!TheServer().Ok()) return state.SkipWithError("harrowd did not start");
  com::wire::Unknown::Client object(nullptr);
  if (com::Failed(com::CreateInstance(harrowd::CLSID_AST, com::CLSCTX_ALL, node, harrowd::IID_IAST, &object))) {
    return state.SkipWithError("no AST object");
  }
  auto dumper = object.castAs<harrowd::wire::CLDumpData>();
  com::wire::Unknown::Client sink = kj::heap<Sink>();
  kj::WaitScope& wait = com::Apartment::Current().WaitScope();
  for (auto _ : state) {
    auto request = dumper.dumpDataRequest();
    request.setDumpStream(sink);
    request.setParameterString("");
    if (request.send().wait(wait).getHr() != com::S_OK) return state.SkipWithError("DumpData failed");
  }
}

void BM_DumpDataLocal(benchmark::State& state) { DumpData(state, ""); }
BENCHMARK(BM_DumpDataLocal)->UseRealTime();

void BM_DumpDataRemoteLoopback(benchmark::State& state) { DumpData(state, kRemoteName); }
BENCHMARK(BM_DumpDataRemoteLoopback)->UseRealTime();

// A new TCP connection to `port` on loopback, with the key's handshake when `secured`, else read
// to its end (the peer closes it at once), so that each one waits for the server's accept.
void NewConnection(benchmark::State& state, bool secured, uint16_t port) {
  com::Apartment& apartment = com::Apartment::Current();
  com::SecureChannel channel("");
  if (channel.Refresh() != com::KeyStatus::kOk) return state.SkipWithError("no cloud key");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (auto _ : state) {
    auto stream = apartment.Network()
                      .getSockaddr(&address, sizeof address)
                      ->connect()
                      .wait(apartment.WaitScope());
    if (secured) {
      benchmark::DoNotOptimize(channel.Connect(kj::mv(stream), 0).wait(apartment.WaitScope()));
    } else {
      kj::byte end = 0;
      benchmark::DoNotOptimize(stream->tryRead(&end, 1, 1).wait(apartment.WaitScope()));
    }
  }
}

// A listener on a thread of its own that closes every connection it accepts: the floor under a
// new connection.
class Closer {
 public:
  static constexpr uint16_t kPort = 7398;

  Closer() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ok_ = bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
          listen(listener_.Get(), 64) == 0;
    if (ok_) thread_ = std::thread([this] {
        for (int fd; (fd = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
      });
  }
  ~Closer() {
    shutdown(listener_.Get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  bool Ok() const { return ok_; }

 private:
  platform::UniqueFd listener_;
  std::thread thread_;
  bool ok_ = false;
};

void BM_NewPlainTcpConnection(benchmark::State& state) {
  if (!TheServer().Ok()) return state.SkipWithError("no benchmark root");
  Closer closer;
  if (!closer.Ok()) return state.SkipWithError("the closer does not listen");
  NewConnection(state, false, Closer::kPort);
}
BENCHMARK(BM_NewPlainTcpConnection)->UseRealTime()->MinTime(3.0);

// An object server of this process on a thread of its own, listening on loopback with the
// benchmark root's keys and serving no class: a new connection's cost with nothing else on the
// server's loop.
class QuietServer {
 public:
  static constexpr uint16_t kPort = 7399;

  QuietServer() {
    auto ready = std::make_shared<std::promise<bool>>();
    thread_ = std::thread([this, ready] {
      com::Apartment& apartment = com::Apartment::Current();
      com::ClassTable classes;
      com::ObjectServer server(classes, [](const std::string&) {});
      com::RemoteAccess access;
      access.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      access.address.sin_port = htons(kPort);
      auto stop = kj::newPromiseAndFulfiller<void>();
      executor_ = kj::getCurrentThreadExecutor().addRef();
      stop_ = kj::mv(stop.fulfiller);
      ready->set_value(com::Succeeded(server.ListenRemote(access)));
      static_cast<void>(apartment.Await(kj::mv(stop.promise), 24 * kj::HOURS));
    });
    ok_ = ready->get_future().get();
  }
  ~QuietServer() {
    executor_->executeSync([this] { stop_->fulfill(); });
    thread_.join();
  }
  bool Ok() const { return ok_; }

 private:
  std::thread thread_;
  kj::Own<const kj::Executor> executor_;
  kj::Own<kj::PromiseFulfiller<void>> stop_;  // the server thread's
  bool ok_ = false;
};

void NewConnectionToQuietServer(benchmark::State& state) {
  if (!TheServer().Ok()) return state.SkipWithError("no benchmark root");
  QuietServer quiet;
  if (!quiet.Ok()) return state.SkipWithError("the quiet server does not listen");
  NewConnection(state, true, QuietServer::kPort);
}
BENCHMARK(NewConnectionToQuietServer)->Name("BM_NewSecuredConnectionToAQuietServer")->UseRealTime()->MinTime(3.0);

void BM_NewSecuredConnection(benchmark::State& state) {
  if (!TheServer().Ok()) return state.SkipWithError("harrowd did not start");
  NewConnection(state, true, com::ObjectPort(harrowd::kAppId));
}
BENCHMARK(BM_NewSecuredConnection)->UseRealTime()->MinTime(3.0);

void BM_ActivateAstLocal(benchmark::State& state) {
  if (!TheServer().Ok()) return state.SkipWithError("harrowd did not start");
  for (auto _ : state) {
    com::wire::Unknown::Client object(nullptr);
    if (com::Failed(com::CreateInstance(harrowd::CLSID_AST, com::CLSCTX_ALL, "", harrowd::IID_IAST, &object))) {
      return state.SkipWithError("activation failed");
    }
  }
}
BENCHMARK(BM_ActivateAstLocal)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
