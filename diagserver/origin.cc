#include "diagserver/origin.h"

namespace harrowd {

// A capability imported over a connection bears that connection's brand.
const void* ConnectionOf(capnp::Capability::Client capability) {
  return capnp::ClientHook::from(kj::mv(capability))->getBrand();
}

}  // namespace harrowd
