/*
 * Builds Unix socket addresses that fit sun_path, and reads a peer's user id from the kernel so
 * that a caller can pass it to IsTrustedUser.
 */
#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/host.h"
#include "platform/syscall.h"

namespace platform {

UnixAddress::UnixAddress(const std::string& folder, const std::string& name) {
  m_addr.sun_family = AF_UNIX;
  std::string path = folder + "/" + name;
  // The >= keeps a byte for the terminating NUL: of 108 bytes, a path of 107 characters fits and
  // one of 108 goes through the descriptor.
  if (path.size() >= sizeof m_addr.sun_path) {
    m_folder = UniqueFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (NoteSysFailure(!m_folder, "open")) return;
    path = "/proc/self/fd/" + std::to_string(m_folder.Get()) + "/" + name;
    if (path.size() >= sizeof m_addr.sun_path) return;
  }
  std::memcpy(m_addr.sun_path, path.c_str(), path.size() + 1);
  m_ok = true;
}

uid_t MachineRootOwner() {
  struct stat st{};
  // A failed stat gives 0, so IsTrustedUser then accepts root alone.
  return stat(MachineRoot().c_str(), &st) == 0 ? st.st_uid : 0;
}

bool IsTrustedUser(uid_t uid) { return uid == 0 || uid == MachineRootOwner(); }

bool PeerUser(int socketFd, uid_t* uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (NoteSysFailure(getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0, "getsockopt")) {
    return false;
  }
  *uid = cred.uid;
  return true;
}

}  // namespace platform
