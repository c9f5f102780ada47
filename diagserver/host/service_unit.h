// The server as a systemd service: the unit "harrowd.service" (started automatically, after the
// network) written when the server registers as a service and removed when it registers as a
// local server or unregisters, and whether this process was started by systemd. The units'
// folder is $TREVEL_SYSTEMD_DIR when set (tests keep it inside their machine root), else
// /etc/systemd/system; enabling is the link that `systemctl enable` would make.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>

namespace harrowd {

bool ServiceInstalled();
// False with the text to show when the unit cannot be written.
bool InstallService(const std::string& modulePath, std::string* why);
bool UninstallService(std::string* why);

// systemd names every process it starts as a unit's in INVOCATION_ID.
bool StartedBySystemd();

}  // namespace harrowd
