#include "platform/host.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

// The mode is given to mkdir, so the folder is never seen with a wider one; an existing folder
// is left as it is.
std::string EnsureDir(const std::string& path, mode_t mode) {
  // Most often the folder exists; any other failure shows in the use of the folder.
  static_cast<void>(mkdir(path.c_str(), mode));
  return path;
}

}  // namespace

std::string MachineRoot() {
  const char* root = std::getenv("TREVEL_ROOT");
  return (root && *root) ? root : "/var/lib/trevel";
}

std::string CreateMachineRoot() {
  const std::filesystem::path root = MachineRoot();
  std::error_code ignored;
  if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ignored);
  return EnsureDir(root, 0750);
}

// The group may look in: the object servers admit its members on their sockets; every other
// socket and lock here is the owner's alone.
std::string RunDir() { return EnsureDir(CreateMachineRoot() + "/run", 0750); }

std::string LogDir() { return EnsureDir(CreateMachineRoot() + "/log", 0750); }

std::string ComputerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  std::string name(host, std::find(host, host + std::char_traits<char>::length(host), '.'));
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::string BootId() {
  if (const char* id = std::getenv("TREVEL_BOOT_ID"); id && *id) return id;
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

bool SameComputerName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace platform
