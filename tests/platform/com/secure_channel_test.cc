// Who can reach an object server from the network, on loopback: the test server listens on
// 127.0.0.1 with the keys of a folder of the test's, and callers come with keys of their own, with
// none, in the clear (com_test_outsider), or as an unprivileged user; a rotation, and the end of
// the connections made with a key that is dropped. Also the listener's bounds: its own address
// only, a place per peer and a deadline for the handshake, and an accept that fails for want of
// file descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/cloud_key.h"
#include "platform/com/object_server.h"
#include "platform/com/refusal_log.h"
#include "platform/syscall.h"
#include "platform/unique_fd.h"
#include "tests/platform/com/echo_class.h"
#include "tests/platform/com/testobjects.capnp.h"
#include "tests/support/loopback_identity.h"
#include "tests/support/machine_root.h"
#include "tests/support/program.h"

namespace {

using com::HRESULT;
using ::testing::HasSubstr;

constexpr uid_t kNobody = 65534;
constexpr char kHandshakeRefused[] = "handshake with the cloud key failed";

std::string NewKey() {
  std::string pem;
  EXPECT_EQ(com::GenerateKey(&pem), com::KeyStatus::kOk);
  return pem;
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

platform::UniqueFd ConnectPlain(const char* ip, uint16_t port) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, ip, &address.sin_addr);
  if (!fd || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Whether the server ends the connection within `limit` (what it sent before is read away).
bool ClosedByServer(const platform::UniqueFd& fd, int limitMs) {
  pollfd ready{fd.Get(), POLLIN, 0};
  char byte = 0;
  while (poll(&ready, 1, limitMs) == 1) {
    if (read(fd.Get(), &byte, 1) <= 0) return true;
  }
  return false;
}

struct Outcome {
  int status = -1;
  std::string out;
};

// com_test_outsider with `args`, as user `uid` in group `gid` (by default the user's own number).
Outcome RunOutsider(uid_t uid, const std::vector<std::string>& args, std::optional<gid_t> gid = std::nullopt) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    if (uid != 0 && (setgid(gid.value_or(uid)) != 0 || setuid(uid) != 0)) _exit(126);
    std::vector<char*> argv{const_cast<char*>(COM_TEST_OUTSIDER_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(COM_TEST_OUTSIDER_BIN, argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  Outcome outcome;
  char buffer[256];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.out.append(buffer, got);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class SecuredServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(comtest::RegisterEchoServer(COM_TEST_SERVER_BIN));
    port_ = static_cast<uint16_t>(20000 + (getpid() + 10000) % 20000);
    ASSERT_TRUE(comtest::SetEchoServerPort(port_));
    keyA_ = NewKey();
    serverKeys_ = Folder("server", {keyA_});
  }

  // A key folder of the test's holding `keys`, the first one current.
  static std::string Folder(const std::string& name, const std::vector<std::string>& keys) {
    const std::string folder = testsupport::TestMachineRoot() + "/" + name;
    mkdir(folder.c_str(), 0700);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      EXPECT_EQ(key == keys.rbegin() ? com::InstallOnlyKey(folder, *key) : com::InstallNextKey(folder, *key),
                com::KeyStatus::kOk);
    }
    return folder;
  }

  // Starts the server and waits until it listens and has refused the probe that found it so;
  // then holds an object of it over its local socket, so that it runs while the test does.
  void StartServer() {
    server_ = std::make_unique<testsupport::Program>(COM_TEST_SERVER_BIN, testsupport::TestMachineRoot(),
                                                     std::vector<std::string>{std::to_string(port_), serverKeys_});
    ASSERT_TRUE(testsupport::WaitFor([&] { return static_cast<bool>(ConnectPlain("127.0.0.1", port_)); }))
        << server_->Stderr();
    ASSERT_TRUE(testsupport::WaitFor([&] { return Count(server_->Stderr(), kHandshakeRefused) >= 1; }))
        << server_->Stderr();
    com::wire::Unknown::Client keeper(nullptr);
    ASSERT_EQ(com::CreateInstance(comtest::kEchoClsid, com::CLSCTX_LOCAL_SERVER, "", comtest::kEchoIid, &keeper),
              com::S_OK);
    held_.emplace("keeper", kj::mv(keeper));
  }

  // An activation on the server as node `node` (every name is the server) with the keys of
  // `folder`; the object is held.
  HRESULT ActivateWith(const std::string& folder, const std::string& node) {
    testsupport::UseLoopbackIdentity(folder);
    com::wire::Unknown::Client object(nullptr);
    const HRESULT hr =
        com::CreateInstance(comtest::kEchoClsid, com::CLSCTX_REMOTE_SERVER, node, comtest::kEchoIid, &object);
    if (com::Succeeded(hr)) held_.emplace(node, kj::mv(object));
    return hr;
  }

  // Whether the object activated as `node` still answers.
  bool Answers(const std::string& node) {
    auto request = held_.at(node).castAs<comtest::Echo>().echoRequest();
    request.setText("still there?");
    return com::Apartment::Current().Call(request.send()) == com::S_OK;
  }

  uint16_t port_ = 0;
  std::string keyA_;
  std::string serverKeys_;
  std::unique_ptr<testsupport::Program> server_;
  std::map<std::string, com::wire::Unknown::Client> held_;
};

TEST_F(SecuredServerTest, AnOutsiderWithoutTheKeyGetsNoCallOnlyAFailedHandshake) {
  StartServer();
  EXPECT_EQ(ActivateWith(Folder("none", {}), "outsider"), com::SEC_E_NO_CREDENTIALS);
  const Outcome clear = RunOutsider(0, {"tcp", std::to_string(port_)});
  EXPECT_NE(clear.status, 0);
  EXPECT_THAT(clear.out, HasSubstr("createInstance: 80010108")) << "the server answered a call in the clear";
  EXPECT_EQ(ActivateWith(serverKeys_, "member"), com::S_OK);
}

TEST_F(SecuredServerTest, ANodeWithAnotherKeyIsRefusedAndTheRefusalsAreLoggedAtABoundedRate) {
  StartServer();
  const std::string other = Folder("other", {NewKey()});
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(ActivateWith(other, "stranger-" + std::to_string(i)), com::SEC_E_LOGON_DENIED) << i;
  }
  ASSERT_TRUE(testsupport::WaitFor([&] { return Count(server_->Stderr(), kHandshakeRefused) >= 2; }));
  EXPECT_LE(Count(server_->Stderr(), "object server: refused"), com::RefusalLog::kLinesPerWindow)
      << server_->Stderr();
}

TEST_F(SecuredServerTest, AnUnprivilegedLocalUserIsRefusedAndAGroupMemberIsServedItsOwnTable) {
  StartServer();
  const std::string socket = testsupport::TestMachineRoot() + "/run/" + com::LocalEndpointOf(comtest::kEchoAppId);
  ASSERT_EQ(RunOutsider(0, {"unix", socket}).status, 0) << "root is a local caller of the socket";
  const Outcome tcp = RunOutsider(kNobody, {"tcp", std::to_string(port_)});
  EXPECT_NE(tcp.status, 0);
  EXPECT_THAT(tcp.out, HasSubstr("createInstance: 80010108")) << "loopback was trusted";
  EXPECT_NE(RunOutsider(kNobody, {"unix", socket}).status, 0);
  // The test's root is made private; an installed one is open to its group.
  ASSERT_EQ(chmod(testsupport::TestMachineRoot().c_str(), 0750), 0);
  struct stat root {};
  ASSERT_EQ(stat(testsupport::TestMachineRoot().c_str(), &root), 0);
  const Outcome member = RunOutsider(kNobody, {"unix", socket}, root.st_gid);
  EXPECT_THAT(member.out, HasSubstr("createInstance: 80040154"))
      << "a member of the machine root's group, as a desktop user's tray is, reaches the server and is "
         "served the group's table only";
}

TEST_F(SecuredServerTest, DuringARotationNodesOnEitherSideMeetUntilItEnds) {
  const std::string keyB = NewKey();
  const std::string onlyA = Folder("only-a", {keyA_});
  const std::string onlyB = Folder("only-b", {keyB});
  const std::string bThenA = Folder("b-then-a", {keyB, keyA_});
  StartServer();
  EXPECT_EQ(ActivateWith(bThenA, "client-rotated-first"), com::S_OK);
  ASSERT_EQ(com::InstallNextKey(serverKeys_, keyB), com::KeyStatus::kOk);
  EXPECT_EQ(ActivateWith(onlyA, "client-not-rotated"), com::S_OK) << server_->Stderr();
  EXPECT_EQ(ActivateWith(onlyB, "client-with-the-new-key"), com::S_OK);
  EXPECT_TRUE(Answers("client-not-rotated"));
  ASSERT_EQ(com::DropPreviousKey(serverKeys_), com::KeyStatus::kOk);
  ASSERT_TRUE(testsupport::WaitFor([&] { return Count(server_->Stderr(), "the cloud keys changed") == 1; }));
  EXPECT_FALSE(Answers("client-not-rotated")) << "a connection made with the dropped key lives on";
  EXPECT_EQ(ActivateWith(onlyA, "client-left-behind"), com::SEC_E_LOGON_DENIED);
  EXPECT_EQ(ActivateWith(bThenA, "client-still-rotating"), com::S_OK);
}

TEST_F(SecuredServerTest, TheServerListensOnItsOwnAddressOnly) {
  StartServer();
  EXPECT_TRUE(ConnectPlain("127.0.0.1", port_));
  EXPECT_FALSE(ConnectPlain("127.0.0.2", port_)) << "listening on every address";
}

TEST_F(SecuredServerTest, APeerGetsABoundedNumberOfPlacesEachHeldOnlyUntilTheHandshakeDeadline) {
  StartServer();
  std::vector<platform::UniqueFd> silent;
  for (size_t i = 0; i < com::kMaxConnectionsPerPeer; ++i) silent.push_back(ConnectPlain("127.0.0.1", port_));
  const platform::UniqueFd extra = ConnectPlain("127.0.0.1", port_);
  EXPECT_TRUE(ClosedByServer(extra, 10000));
  EXPECT_TRUE(testsupport::WaitFor([&] { return Count(server_->Stderr(), "too many connections") == 1; }));
  EXPECT_TRUE(ClosedByServer(silent.front(), 30000)) << "a silent connection kept its place";
  EXPECT_TRUE(ClosedByServer(silent.back(), 30000));
  EXPECT_EQ(ActivateWith(serverKeys_, "after-the-deadline"), com::S_OK) << server_->Stderr();
}

// The open descriptors of process `pid`: how many, and how many of them lie at or above that
// number (each one leaves a free place below it).
std::pair<size_t, size_t> OpenDescriptors(pid_t pid) {
  std::vector<int> fds;
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return {0, 0};
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
  }
  closedir(dir);
  size_t above = 0;
  for (int fd : fds) above += static_cast<size_t>(fd) >= fds.size() ? 1 : 0;
  return {fds.size(), above};
}

TEST_F(SecuredServerTest, TheListenerOutlivesRunningOutOfFileDescriptors) {
  StartServer();
  const pid_t pid = server_->Pid();
  rlimit usual{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &usual), 0);
  const auto [open, above] = OpenDescriptors(pid);
  const rlimit tight{open, usual.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<platform::UniqueFd> waiting;
  for (size_t i = 0; i <= above; ++i) waiting.push_back(ConnectPlain("127.0.0.1", port_));
  ASSERT_TRUE(testsupport::WaitFor([&] { return Count(server_->Stderr(), "accept failed") >= 1; }))
      << server_->Stderr();
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &usual, nullptr), 0);
  EXPECT_EQ(ActivateWith(serverKeys_, "after-the-shortage"), com::S_OK) << server_->Stderr();
}

}  // namespace
