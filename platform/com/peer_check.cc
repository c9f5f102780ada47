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
  // A process that has ended or has no such line counts as not in the group.
  return false;
}

}  // namespace

LocalPeer ClassifyLocalPeer(uid_t uid, gid_t gid, pid_t pid) {
  struct stat root {};
  if (uid == 0) return LocalPeer::kTrusted;
  if (stat(platform::MachineRoot().c_str(), &root) != 0) return LocalPeer::kRefused;
  if (uid == root.st_uid) return LocalPeer::kTrusted;
  if (gid == root.st_gid || HasSupplementaryGroup(pid, root.st_gid)) return LocalPeer::kGroupMember;
  return LocalPeer::kRefused;
}

}  // namespace com
