// The State sinks of a real harrowd, reached two ways: as another node reaches it, over TCP on
// loopback secured with the cloud key of the test's machine root (which client and server share),
// and as the tray does, over the local socket. Another node's sinks that never answer take no
// local slot and keep no local watcher waiting.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <kj/debug.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/regkey.h"
#include "diagserver/objects/ast_state.h"
#include "diagserver/harrowd.capnp.h"
#include "diagserver/typelib.h"
#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/com/cloud_key.h"
#include "platform/unique_fd.h"
#include "tests/diagserver/loopback_service.h"
#include "tests/support/loopback_identity.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace harrowd {
namespace {

using testsupport::Program;

constexpr char kNode[] = "far-node";

// A sink that never answers, or one that tells the test when it hears a change.
class TestSink final : public wire::PropertyNotifySink::Server {
 public:
  explicit TestSink(kj::Own<kj::PromiseFulfiller<void>> told = kj::Own<kj::PromiseFulfiller<void>>())
      : told_(kj::mv(told)) {}

 protected:
  kj::Promise<void> queryInterface(QueryInterfaceContext context) override {
    return com::AnswerQueryInterface(context, {IID_IPropertyNotifySink}, thisCap());
  }
  kj::Promise<void> onChanged(OnChangedContext context) override {
    if (told_.get() == nullptr) return kj::NEVER_DONE;
    told_->fulfill();
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }
  kj::Promise<void> onRequestEdit(OnRequestEditContext context) override {
    context.getResults().setHr(com::S_OK);
    return kj::READY_NOW;
  }

 private:
  kj::Own<kj::PromiseFulfiller<void>> told_;
};

// A registered harrowd running as a service of a cloud in the test's machine root, listening on a
// port of the test's own.
class HarrowdSinksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { harrowdtest::RegisterLoopbackService(); }

  void SetUp() override {
    testsupport::UseLoopbackIdentity();
    setenv("INVOCATION_ID", "harrowd-sinks", 1);
    server_ = std::make_unique<Program>(HARROWD_BIN, testsupport::TestMachineRoot());
    unsetenv("INVOCATION_ID");
  }

  // The server's AST as another node makes it, once the server listens for other nodes.
  wire::AstObject::Client RemoteAst() {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_TRUE(testsupport::WaitFor([&] {
      return com::CreateInstance(CLSID_AST, com::CLSCTX_REMOTE_SERVER, kNode, IID_IAST, &object) == com::S_OK;
    })) << server_->Stderr();
    return object.castAs<wire::AstObject>();
  }

  wire::AstObject::Client LocalAst() {
    com::wire::Unknown::Client object(nullptr);
    EXPECT_EQ(com::CreateInstance(CLSID_AST, com::CLSCTX_LOCAL_SERVER, "", IID_IAST, &object), com::S_OK);
    return object.castAs<wire::AstObject>();
  }

  static com::HRESULT Advise(wire::AstObject::Client& ast, kj::Own<TestSink> sink) {
    auto find = ast.findConnectionPointRequest();
    find.setIid(IID_IPropertyNotifySink);
    com::HRESULT hr = com::E_FAIL;
    auto advise = find.send().getPoint().adviseRequest();
    advise.setSink(kj::mv(sink));
    const com::HRESULT call =
        com::Apartment::Current().Await(advise.send().then([&](auto&& r) { hr = r.getHr(); }));
    return com::Failed(call) ? call : hr;
  }

  std::unique_ptr<Program> server_;
};

TEST_F(HarrowdSinksTest, AnotherNodesSilentSinksTakeNoLocalSlotAndKeepNoLocalWatcherWaiting) {
  wire::AstObject::Client remote = RemoteAst();
  for (size_t i = 0; i < kMaxRemoteSinksPerConnection; ++i) {
    ASSERT_EQ(Advise(remote, kj::heap<TestSink>()), com::S_OK) << i;
  }
  EXPECT_EQ(Advise(remote, kj::heap<TestSink>()), com::CONNECT_E_ADVISELIMIT);

  wire::AstObject::Client local = LocalAst();
  auto told = kj::newPromiseAndFulfiller<void>();
  ASSERT_EQ(Advise(local, kj::heap<TestSink>(kj::mv(told.fulfiller))), com::S_OK);
  auto put = local.putStateRequest();
  put.setState(ASTState_ReportReady);
  auto putting = put.send();
  EXPECT_EQ(com::Apartment::Current().Await(kj::mv(told.promise), kSinkTimeout), com::S_OK)
      << "the local watcher waited on another node's sinks";
}

// systemd's socket activation: harrowd.socket listens for the other nodes and hands its socket to
// the service it starts, which serves them on it rather than on a socket of its own.
TEST_F(HarrowdSinksTest, AServiceServesOtherNodesOnTheSocketSystemdHandsIt) {
  static_cast<void>(RemoteAst());  // the service started by SetUp serves; it gives way
  server_->Signal(SIGTERM);
  ASSERT_EQ(server_->WaitExit(), 0);
  // As systemd makes it: the node's address and the server's port, inherited by the service.
  platform::UniqueFd listening(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listening);
  const int on = 1;
  setsockopt(listening.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(com::ObjectPort(kAppId));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
  ASSERT_EQ(listen(listening.Get(), 16), 0);
  const std::string fd = std::to_string(listening.Get());
  const std::string handOver = "exec 3<&" + fd + " " + fd + "<&-; export LISTEN_PID=$$ LISTEN_FDS=1; exec \"$0\"";
  setenv("INVOCATION_ID", "harrowd-socket", 1);
  server_ = std::make_unique<Program>("/bin/bash", testsupport::TestMachineRoot(),
                                      std::vector<std::string>{"-c", handOver, HARROWD_BIN});
  unsetenv("INVOCATION_ID");
  listening = platform::UniqueFd();

  wire::AstObject::Client remote = RemoteAst();
  int32_t state = -1;
  EXPECT_EQ(com::Apartment::Current().Await(remote.getStateRequest().send().then([&](auto&& r) {
    state = r.getState();
  })), com::S_OK);
  EXPECT_EQ(state, ASTState_NoError);
  EXPECT_EQ(server_->Stderr().find("bind"), std::string::npos) << server_->Stderr();
}

}  // namespace
}  // namespace harrowd
