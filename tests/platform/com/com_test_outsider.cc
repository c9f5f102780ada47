// What a caller without the cloud key can do to an object server: speak the object layer's own
// protocol in the clear, over TCP to 127.0.0.1 ("com_test_outsider tcp PORT") or over a Unix
// socket ("com_test_outsider unix PATH"), and ask for an Echo object. Prints the outcome and
// exits 0 only when an object was made. A test runs it as root or as an unprivileged user.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <capnp/rpc-twoparty.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/apartment.h"
#include "platform/com/objects.capnp.h"
#include "platform/unique_fd.h"
#include "tests/platform/com/echo_class.h"

namespace {

platform::UniqueFd ConnectTcp(uint16_t port) {
  platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

platform::UniqueFd ConnectUnix(const std::string& path) {
  platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, path.c_str(), path.size());
  if (!fd || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  platform::UniqueFd fd = how == "tcp" ? ConnectTcp(static_cast<uint16_t>(std::atoi(argv[2]))) : ConnectUnix(argv[2]);
  if (!fd) {
    std::printf("not connected: %s\n", std::strerror(errno));
    return 1;
  }
  com::Apartment& apartment = com::Apartment::Current();
  auto stream = apartment.LowLevel().wrapSocketFd(fd.Release(), kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
  capnp::TwoPartyClient client(*stream);
  auto host = client.bootstrap().castAs<com::wire::ClassHost>();
  auto request = host.createInstanceRequest();
  request.setClsid(comtest::kEchoClsid);
  request.setIid(comtest::kEchoIid);
  const com::HRESULT hr = apartment.Call(request.send(), 10 * kj::SECONDS);
  std::printf("createInstance: %08x\n", static_cast<unsigned>(hr));
  return hr == com::S_OK ? 0 : 1;
}
