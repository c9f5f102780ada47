// Facts of the machine this process runs as: its machine root (the folder that holds everything a
// machine keeps, chosen by TREVEL_ROOT), the folders under it, the computer name and the boot id.
// Safe for concurrent use.
#pragma once

#include <string>

namespace platform {

// $TREVEL_ROOT, or /var/lib/trevel when it is not set.
std::string MachineRoot();

// The machine root, made when missing (mode 0750: its owner and the owner's group). Its parents
// are made as any folder is.
std::string CreateMachineRoot();

// Folders under the machine root; each is created with the root on first use, with the mode
// given here, so that no other user ever finds them open.
std::string RunDir();   // sockets, locks, device endpoints (0700)
std::string LogDir();   // event log store, trace and log files (0750)

// The host name's first label cut to 15 characters, in upper case as Windows shows it.
std::string ComputerName();

// This boot's id (/proc/sys/kernel/random/boot_id); TREVEL_BOOT_ID replaces it for tests.
std::string BootId();

// True when the two computer names are the same without regard to case.
bool SameComputerName(const std::string& a, const std::string& b);

}  // namespace platform
