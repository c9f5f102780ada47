/*
 * Takes the control endpoint, a datagram socket in the run folder named after a class, through its
 * life: opening, refusing a second owner, replacing a dead socket and closing. Codes are posted by
 * class name or sent as raw datagrams, and Next() hands them out one at a time together with quit
 * and close requests. All tests use one class name, so each has to let go of its endpoint before
 * the next one opens it.
 */
#include "platform/control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "platform/host.h"
#include "platform/syscall.h"
#include "tests/support/machine_root.h"

namespace {

constexpr const char* kClass = "TEST_WIND_CLASS-0001";

std::unique_ptr<platform::ControlEndpoint> OpenEndpoint() {
  // 99 is there to be overwritten: a successful Open has to store 0, not just leave the variable
  // alone.
  uint32_t error = 99;
  auto endpoint = platform::ControlEndpoint::Open(kClass, &error);
  EXPECT_EQ(error, 0u);
  return endpoint;
}

// Goes past PostControlCode, so a datagram of any size can be sent.
void SendRaw(const void* data, size_t size) {
  const std::string path = platform::RunDir() + "/" + kClass;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy includes the terminating zero; the path must fit in sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM, 0));
  ASSERT_EQ(sendto(fd.Get(), data, size, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
            static_cast<ssize_t>(size));
}

TEST(ControlEndpoint, DeliversCodesInOrderAndDropsMalformedDatagrams) {
  auto endpoint = OpenEndpoint();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_TRUE(platform::ControlEndpointExists(kClass));
  // Neither 3 nor 8 bytes is the size of a code. Both datagrams are queued first, so a first
  // message of 0x88 shows that they were skipped.
  SendRaw("abc", 3);
  SendRaw("abcdefgh", 8);
  ASSERT_EQ(platform::PostControlCode(kClass, 0x88), 0u);
  ASSERT_EQ(platform::PostControlCode(kClass, 0xC8), 0u);
  platform::ControlMessage m = endpoint->Next();
  EXPECT_EQ(m.kind, platform::ControlKind::kCode);
  EXPECT_EQ(m.code, 0x88u);
  m = endpoint->Next();
  EXPECT_EQ(m.code, 0xC8u);
  endpoint->PostQuit();
  EXPECT_EQ(endpoint->Next().kind, platform::ControlKind::kQuit);
}

TEST(ControlEndpoint, IsSingleInstanceAndGoneWhenClosed) {
  auto first = OpenEndpoint();
  ASSERT_NE(first, nullptr);
  uint32_t error = 0;
  EXPECT_EQ(platform::ControlEndpoint::Open(kClass, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorServiceAlreadyRunning);
  // Releasing the endpoint frees the class name, and posting then finds nothing.
  first.reset();
  EXPECT_FALSE(platform::ControlEndpointExists(kClass));
  EXPECT_EQ(platform::PostControlCode(kClass, 1), platform::kErrorFileNotFound);
}

TEST(ControlEndpoint, ReplacesASocketLeftByAKilledProcess) {
  // A bound socket file without its lock holder is what a killed process leaves behind.
  const std::string path = platform::RunDir() + "/" + kClass;
  {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    platform::UniqueFd stale(socket(AF_UNIX, SOCK_DGRAM, 0));
    // Closing the descriptor at the end of the block does not remove the file, since a bound Unix
    // socket's path stays until it is unlinked.
    ASSERT_EQ(bind(stale.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  // The leftover file must count as no endpoint, not as one that fails to answer.
  EXPECT_EQ(platform::PostControlCode(kClass, 1), platform::kErrorFileNotFound);
  auto endpoint = OpenEndpoint();
  ASSERT_NE(endpoint, nullptr);
  ASSERT_EQ(platform::PostControlCode(kClass, 0x80), 0u);
  EXPECT_EQ(endpoint->Next().code, 0x80u);
}

TEST(ControlEndpoint, TakesCodesOnlyFromRootOrTheMachineRootsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  auto endpoint = OpenEndpoint();
  ASSERT_NE(endpoint, nullptr);
  const std::string path = platform::RunDir() + "/" + kClass;
  // Let the other user reach the socket at all; only the credential check may turn it away.
  chmod(testsupport::TestMachineRoot().c_str(), 0755);
  chmod(platform::RunDir().c_str(), 0755);
  chmod(path.c_str(), 0666);
  const pid_t child = fork();
  if (child == 0) {
    // The child reports through its exit code: 3 when it could not change user, 4 when the post
    // failed, 0 when the datagram went out.
    if (setuid(65534) != 0) _exit(3);
    _exit(platform::PostControlCode(kClass, 0x88) == 0 ? 0 : 4);
  }
  int status = 0;
  // Waiting for the child puts its 0x88 in the queue ahead of 0x8A, so getting 0x8A first means
  // the other code was dropped and is not merely late.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the stranger's datagram was sent";
  ASSERT_EQ(platform::PostControlCode(kClass, 0x8A), 0u);
  EXPECT_EQ(endpoint->Next().code, 0x8Au) << "the stranger's code was dropped";
}

TEST(ControlEndpoint, TerminationSignalsArriveAsCloseRequests) {
  auto endpoint = OpenEndpoint();
  ASSERT_NE(endpoint, nullptr);
  // By default SIGTERM would end the test process; with the endpoint open it becomes a message.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGTERM), 0);
  EXPECT_EQ(endpoint->Next().kind, platform::ControlKind::kClose);
  // SIGHUP's default action is also to end the process, so getting past this line matters in
  // itself.
  ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0) << "a logoff is ignored";
  ASSERT_EQ(pthread_kill(pthread_self(), SIGINT), 0);
  EXPECT_EQ(endpoint->Next().kind, platform::ControlKind::kClose);
}

}  // namespace
