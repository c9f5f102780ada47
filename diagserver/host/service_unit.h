// The server as a systemd service: the unit "harrowd.service" (started automatically, after the
// network, as the service user in its sandbox) and beside it "harrowd.socket", the socket other
// nodes connect to, which starts a stopped service when one connects (systemd's socket
// activation, the socket handed to the service); both written when the server registers as a
// service, from the templates the package installs (this program's path, its machine root and
// the socket's address filled in), and removed when it registers as a local server or
// unregisters; and whether this process was started by systemd. The units'
// folder is $TREVEL_SYSTEMD_DIR when set (tests keep it inside their machine root), else
// /etc/systemd/system; enabling is the link that `systemctl enable` would make. The service that
// runs notes its process in run/harrowd.service.pid, so that uninstalling sends it the stop.
// Thread-compatible: callers synchronise.
#pragma once

#include <string>

namespace harrowd {

// The mutex that the one running copy of the machine root holds.
inline constexpr char kProcessLock[] = "Sentrel Server Process Lock";

bool ServiceInstalled();
// False with the text to show when the units cannot be written. `listen` is the socket's address
// ("ADDRESS:PORT", or "PORT" alone while the node has no address of its own yet).
bool InstallService(const std::string& modulePath, const std::string& listen, std::string* why);
// Sends a running service the stop (SIGTERM) and waits a bounded time for it to end, then
// removes the unit.
bool UninstallService(std::string* why);

// This process runs as the service (noted while it holds the process lock), or no longer does.
void NoteServiceProcess();
void ForgetServiceProcess();

// systemd names every process it starts as a unit's in INVOCATION_ID.
bool StartedBySystemd();

// The listening socket systemd handed to this process (LISTEN_PID, LISTEN_FDS), taken once: the
// first call returns it and clears those variables; -1 when none was handed.
int TakeHandedSocket();

}  // namespace harrowd
