#include "diagserver/host/service_unit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host.h"

namespace harrowd {
namespace {

namespace fs = std::filesystem;

constexpr char kUnitName[] = "harrowd.service";

fs::path UnitFolder() {
  const char* folder = std::getenv("TREVEL_SYSTEMD_DIR");
  return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/etc/systemd/system");
}

fs::path UnitPath() { return UnitFolder() / kUnitName; }
fs::path WantedLink() { return UnitFolder() / "multi-user.target.wants" / kUnitName; }

std::string UnitText(const std::string& modulePath) {
  return "[Unit]\n"
         "Description=Trevel Sentrel Server\n"
         "After=network-online.target cairnd.service\n"
         "Wants=network-online.target\n\n"
         "[Service]\n"
         "Type=simple\n"
         "Environment=TREVEL_ROOT=" + platform::MachineRoot() + "\n"
         "ExecStart=" + modulePath + "\n"
         "KillSignal=SIGTERM\n\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

}  // namespace

bool ServiceInstalled() {
  std::error_code error;
  return fs::exists(UnitPath(), error);
}

bool InstallService(const std::string& modulePath, std::string* why) {
  if (ServiceInstalled()) return true;
  std::error_code error;
  fs::create_directories(WantedLink().parent_path(), error);
  std::ofstream unit(UnitPath());
  unit << UnitText(modulePath);
  unit.close();
  if (!unit || (fs::create_symlink(UnitPath(), WantedLink(), error), error)) {
    *why = "Couldn't create service";
    return false;
  }
  return true;
}

bool UninstallService(std::string* why) {
  if (!ServiceInstalled()) return true;
  std::error_code error;
  fs::remove(WantedLink(), error);
  if (!fs::remove(UnitPath(), error) || error) {
    *why = "Service could not be deleted";
    return false;
  }
  return true;
}

bool StartedBySystemd() {
  const char* invocation = std::getenv("INVOCATION_ID");
  return invocation != nullptr && *invocation != '\0';
}

}  // namespace harrowd
