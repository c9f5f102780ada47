/*
 * Wraps the two ends of one socket pair as async streams on the current apartment's event loop,
 * serves the given capability on the first and puts on the second the client from which Get()
 * bootstraps.
 */
#include "tests/diagserver/peer_connection.h"

#include <kj/debug.h>
#include <sys/socket.h>

#include "platform/com/apartment.h"

namespace harrowd {

PeerConnection::PeerConnection(capnp::Capability::Client served) {
  int fds[2] = {-1, -1};
  KJ_SYSCALL(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  auto& lowLevel = com::Apartment::Current().LowLevel();
  serverEnd_ = lowLevel.wrapSocketFd(fds[0], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
  clientEnd_ = lowLevel.wrapSocketFd(fds[1], kj::LowLevelAsyncIoProvider::TAKE_OWNERSHIP);
  network_ = kj::heap<capnp::TwoPartyVatNetwork>(*serverEnd_, capnp::rpc::twoparty::Side::SERVER);
  rpc_ = kj::heap(capnp::makeRpcServer(*network_, kj::mv(served)));
  client_ = kj::heap<capnp::TwoPartyClient>(*clientEnd_);
}

}  // namespace harrowd
