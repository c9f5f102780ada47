/*
 * Exercises activation and calls from the client's side, against an Echo object in this process,
 * in a server started on demand and in a server reached over TCP. Activate obtains the object,
 * Echo makes one call on it, and the process id in the answer shows who served it. Replies and
 * releases move only while this thread's apartment runs its loop, so waiting goes through Await or
 * RunUntil and not through a plain sleep. The tests share the registry and the process's class
 * table, so each names the contexts it wants.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_table.h"
#include "platform/com/cloud_key.h"
#include "platform/syscall.h"
#include "tests/platform/com/echo_class.h"
#include "tests/platform/com/testobjects.capnp.h"
#include "tests/support/loopback_identity.h"
#include "tests/support/machine_root.h"

namespace {

using com::HRESULT;

// Starts as a failure with process id 0, so a call that brings no reply cannot pass for a success.
struct EchoAnswer {
  HRESULT hr = com::E_FAIL;
  std::string text;
  int pid = 0;
};

// One echo call, waited for up to `timeout`; the call's own failure when it fails.
EchoAnswer Echo(comtest::Echo::Client& echo, const std::string& text, uint32_t delayMs = 0,
                kj::Duration timeout = com::kCallTimeout) {
  auto request = echo.echoRequest();
  request.setText(text);
  request.setDelayMs(delayMs);
  EchoAnswer answer;
  const HRESULT call = com::Apartment::Current().Await(
      request.send().then([&answer](capnp::Response<comtest::Echo::EchoResults>&& r) {
        answer.hr = r.getHr();
        answer.text = r.getText();
        answer.pid = r.getPid();
      }),
      timeout);
  // A call that failed on the way replaces whatever `hr` held, so callers check one field for both
  // the transport's failure and the object's own.
  if (com::Failed(call)) answer.hr = call;
  return answer;
}

// On failure `out` is left as it was. The cast itself checks nothing at run time; asking for
// kEchoIid in the activation is what makes it valid.
HRESULT Activate(uint32_t context, const std::string& server, comtest::Echo::Client* out) {
  com::wire::Unknown::Client object(nullptr);
  const HRESULT hr = com::CreateInstance(comtest::kEchoClsid, context, server, comtest::kEchoIid, &object);
  if (com::Succeeded(hr)) *out = object.castAs<comtest::Echo>();
  return hr;
}

// A process that has ended, or is only waiting to be reaped.
bool Gone(int pid) {
  // The line begins like "1234 (name) S": two words are skipped and the third is the state. This
  // relies on a program name without spaces. A file that cannot be read counts as gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip;
  char state = 'Z';
  if (stat >> skip >> skip >> state) return state == 'Z' || state == 'X';
  return true;
}

// Runs this thread's loop (so that releases reach the server) until `done` or the deadline.
template <typename Pred>
bool RunUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  // The condition is tested before the deadline, so one already met returns true without waiting.
  // Otherwise the loop runs in steps of 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    static_cast<void>(com::Apartment::Current().Await(
        com::Apartment::Current().Timer().afterDelay(20 * kj::MILLISECONDS)));
  }
  return true;
}

TEST(ObjectLayerTest, AClassLinkedInIsMadeInProcessAndAnswersItsOwnQueryInterface) {
  // The registration stays in this process's table after the test. Later tests ask for a local or
  // remote server by context, so they do not get this object.
  comtest::RegisterEchoClass(com::ClassTable::Process());
  comtest::Echo::Client echo(nullptr);
  ASSERT_EQ(Activate(com::CLSCTX_INPROC_SERVER, "", &echo), com::S_OK);
  const EchoAnswer answer = Echo(echo, "here");
  EXPECT_EQ(answer.hr, com::S_OK);
  EXPECT_EQ(answer.text, "here");
  EXPECT_EQ(answer.pid, getpid());

  com::wire::Unknown::Client unknown = echo;
  com::wire::Unknown::Client other(nullptr);
  EXPECT_EQ(com::QueryInterface(unknown, "{11111111-2222-3333-4444-555555555555}", &other), com::E_NOINTERFACE);
  // IUnknown is answered although EchoImpl lists only kEchoIid.
  EXPECT_EQ(com::QueryInterface(unknown, com::kIidUnknown, &other), com::S_OK);
  comtest::Echo::Client unregistered(nullptr);
  com::wire::Unknown::Client none(nullptr);
  EXPECT_EQ(com::CreateInstance("{99999999-0000-0000-0000-000000000000}", com::CLSCTX_ALL, "", comtest::kEchoIid, &none),
            com::REGDB_E_CLASSNOTREG);
}

TEST(ObjectLayerTest, ALocalActivationStartsTheRegisteredServerWhichEndsWithItsLastObject) {
  ASSERT_TRUE(comtest::RegisterEchoServer(COM_TEST_SERVER_BIN));
  // Kept outside the block, whose end drops both objects and with them the server's last locks.
  int server = 0;
  {
    comtest::Echo::Client echo(nullptr);
    ASSERT_EQ(Activate(com::CLSCTX_LOCAL_SERVER, "", &echo), com::S_OK);
    const EchoAnswer answer = Echo(echo, "there");
    ASSERT_EQ(answer.hr, com::S_OK);
    EXPECT_EQ(answer.text, "there");
    EXPECT_NE(answer.pid, getpid());
    server = answer.pid;

    comtest::Echo::Client second(nullptr);
    ASSERT_EQ(Activate(com::CLSCTX_LOCAL_SERVER, "", &second), com::S_OK);
    EXPECT_EQ(Echo(second, "again").pid, server) << "a second server was started";
  }
  // The releases still have to reach the server, so the loop must run while waiting for it to end.
  EXPECT_TRUE(RunUntil([server] { return Gone(server); })) << "the server outlived its last object";

  comtest::Echo::Client echo(nullptr);
  ASSERT_EQ(Activate(com::CLSCTX_LOCAL_SERVER, "", &echo), com::S_OK) << "no server was started again";
  const EchoAnswer answer = Echo(echo, "new");
  EXPECT_EQ(answer.hr, com::S_OK);
  EXPECT_NE(answer.pid, server);
  // `echo` still holds the object, so the server would not end by itself at this point.
  kill(answer.pid, SIGKILL);
}

// A frozen server times out, a dead one fails at once; neither hangs the caller.
TEST(ObjectLayerTest, ACallToAFrozenOrDeadServerFailsWithoutHanging) {
  ASSERT_TRUE(comtest::RegisterEchoServer(COM_TEST_SERVER_BIN));
  comtest::Echo::Client echo(nullptr);
  ASSERT_EQ(Activate(com::CLSCTX_LOCAL_SERVER, "", &echo), com::S_OK);
  const int server = Echo(echo, "alive").pid;
  // Guards the signals below: a failed call leaves 0, and kill with 0 would stop the test's own
  // process group.
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  // A stopped process keeps its socket open, so no disconnection is seen and only the timeout ends
  // the call. The short limit replaces the default one.
  EXPECT_EQ(Echo(echo, "frozen", 0, 300 * kj::MILLISECONDS).hr, com::RPC_E_TIMEOUT);
  // SIGKILL ends even a stopped process, and its socket closes with it. The next call can thus
  // fail at once under the default timeout.
  ASSERT_EQ(kill(server, SIGKILL), 0);
  EXPECT_EQ(Echo(echo, "dead").hr, com::RPC_E_DISCONNECTED);
}

// Runs the test server as a child listening on TCP. The registry entries, the port and the key are
// in place before the fork, so the child finds them when it starts. SetUp does not wait for it to
// listen, which leaves the first remote call to retry.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(comtest::RegisterEchoServer(COM_TEST_SERVER_BIN));
    // Gives 20000 to 39999, so that test processes running side by side seldom collide: process
    // 45678 gets 20000 + 5678 = 25678.
    port_ = static_cast<uint16_t>(20000 + getpid() % 20000);
    ASSERT_TRUE(comtest::SetEchoServerPort(port_));
    std::string key;
    ASSERT_EQ(com::GenerateKey(&key), com::KeyStatus::kOk);
    ASSERT_EQ(com::InstallOnlyKey("", key), com::KeyStatus::kOk);
    server_ = fork();
    if (server_ == 0) {
      const std::string portText = std::to_string(port_);
      execl(COM_TEST_SERVER_BIN, COM_TEST_SERVER_BIN, portText.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves at once, without running the exit handlers
      // copied from the test process.
      _exit(127);
    }
  }
  void TearDown() override {
    kill(server_, SIGKILL);
    waitpid(server_, nullptr, 0);
  }

  // Resolves every name to loopback, where the test server listens; the keys of `folder`
  // (empty: the machine root's, which the server holds too).
  static void Identity(const std::string& folder) { testsupport::UseLoopbackIdentity(folder); }

  uint16_t port_ = 0;
  pid_t server_ = 0;
};

TEST_F(RemoteTest, ARemoteActivationNeedsTheServersCloudKey) {
  comtest::Echo::Client echo(nullptr);
  const std::string other = testsupport::TestMachineRoot() + "/other-keys";
  mkdir(other.c_str(), 0700);
  std::string key;
  ASSERT_EQ(com::GenerateKey(&key), com::KeyStatus::kOk);
  ASSERT_EQ(com::InstallOnlyKey(other, key), com::KeyStatus::kOk);
  Identity(other);
  HRESULT hr = com::E_FAIL;
  // The child may not be listening yet, so these two results mean try again. Any other result,
  // success included, ends the loop and is judged below.
  ASSERT_TRUE(RunUntil([&] {
    hr = Activate(com::CLSCTX_REMOTE_SERVER, "far-node", &echo);
    return hr != com::RPC_E_DISCONNECTED && hr != com::HresultFromWin32(111);
  })) << std::hex << hr;
  EXPECT_EQ(hr, com::SEC_E_LOGON_DENIED);

  // Only the caller's keys change; server and node name stay the same, so the success that follows
  // is due to the key.
  Identity("");
  ASSERT_EQ(Activate(com::CLSCTX_REMOTE_SERVER, "far-node", &echo), com::S_OK);
  const EchoAnswer answer = Echo(echo, "far");
  EXPECT_EQ(answer.hr, com::S_OK);
  // execl keeps the process id that fork returned, so the answer must come from the child started
  // in SetUp.
  EXPECT_EQ(answer.pid, server_);
  // The class is registered here as a local server, yet naming another node without the remote
  // context must fail and not fall back to this machine.
  EXPECT_EQ(Activate(com::CLSCTX_LOCAL_SERVER | com::CLSCTX_INPROC_SERVER, "far-node", &echo), com::REGDB_E_CLASSNOTREG)
      << "another node's class made here";
}

}  // namespace
