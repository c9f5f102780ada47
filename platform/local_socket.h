// Unix sockets of the machine root's run/ folder: the socket address of a file there (a folder
// too deep for the address's 108 bytes is reached through a descriptor of it), and who may talk
// to the programs that serve them: root and the owner of the machine root.
// Safe for concurrent use.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Win32 error for a socket path that does not fit even through the folder's descriptor.
inline constexpr uint32_t kErrorFilenameTooLong = 206;

// The address of `folder`/`name`. When the path is too long for sun_path the address names
// /proc/self/fd/N/`name` and keeps the folder's descriptor N open for as long as it lives, so
// use it (bind, connect, sendto) before it goes away.
class UnixAddress {
 public:
  UnixAddress(const std::string& folder, const std::string& name);

  // False when even the short form does not fit, or the folder cannot be opened (the cause is
  // then the calling thread's LastSysFailure()).
  bool Ok() const { return m_ok; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&m_addr); }
  socklen_t Size() const { return sizeof m_addr; }

 private:
  sockaddr_un m_addr{};
  UniqueFd m_folder;
  bool m_ok = false;
};

// The user that owns the machine root (0 when it cannot be seen).
uid_t MachineRootOwner();

// True for root and for the owner of the machine root: the users that may control its programs.
bool IsTrustedUser(uid_t uid);

// The user at the other end of a connected Unix stream socket; false when it cannot be had.
bool PeerUser(int socketFd, uid_t* uid);

}  // namespace platform
