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

std::string EnsureDir(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

}  // namespace

std::string MachineRoot() {
  const char* root = std::getenv("TREVEL_ROOT");
  return (root && *root) ? root : "/var/lib/trevel";
}

std::string RunDir() { return EnsureDir(MachineRoot() + "/run"); }

std::string LogDir() { return EnsureDir(MachineRoot() + "/log"); }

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
