#include "platform/com/peer_check.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/host.h"

namespace com {
namespace {

// The supplementary groups of a live process ("Groups:" of its status).
bool HasSupplementaryGroup(pid_t pid, gid_t group) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Groups:", 0) != 0) continue;
    std::istringstream groups(line.substr(7));
    for (gid_t g = 0; groups >> g;) {
      if (g == group) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

bool IsLocalPeerAllowed(uid_t uid, gid_t gid, pid_t pid) {
  struct stat root {};
  if (stat(platform::MachineRoot().c_str(), &root) != 0) return uid == 0;
  if (uid == 0 || uid == root.st_uid || gid == root.st_gid) return true;
  return HasSupplementaryGroup(pid, root.st_gid);
}

}  // namespace com
