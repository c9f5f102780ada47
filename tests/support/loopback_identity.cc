/*
 * Points remote activation at this host: the resolver installed here ignores the node name it is
 * given and succeeds for each one.
 */
#include "tests/support/loopback_identity.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <utility>

#include "platform/com/activation.h"

namespace testsupport {

void UseLoopbackIdentity(std::string keyFolder) {
  com::RemoteIdentity identity;
  identity.keyFolder = std::move(keyFolder);
  identity.resolve = [](const std::string&, sockaddr_storage* address) {
    auto* in = reinterpret_cast<sockaddr_in*>(address);
    // The port is not written here, only family and address.
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return true;
  };
  com::SetRemoteIdentity(std::move(identity));
}

}  // namespace testsupport
