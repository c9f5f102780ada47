// Another node's view of a served object, in process: a two-party connection of its own over a
// socket pair, whose far end bootstraps to the object, so that what the near end passes arrives
// over that connection as another node's capabilities do.
// Owned by the test's thread (its apartment).
#pragma once

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

namespace harrowd {

class PeerConnection {
 public:
  explicit PeerConnection(capnp::Capability::Client served);

  template <typename T>
  typename T::Client Get() {
    return client_->bootstrap().castAs<T>();
  }

 private:
  kj::Own<kj::AsyncIoStream> serverEnd_;
  kj::Own<kj::AsyncIoStream> clientEnd_;
  kj::Own<capnp::TwoPartyVatNetwork> network_;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc_;
  kj::Own<capnp::TwoPartyClient> client_;
};

}  // namespace harrowd
