// SentrelConsole: the tray program's way into the server beside IAST. It listens for alerts
// (alert_listeners.h) and reads and changes the server's own settings (sentrel_settings.h), so
// that what the user picks in the settings sheet is what the server applies at the next event.
// Changing them is open to whoever the server admits: locally root, the owner of the machine root
// and the members of its group; from the network, the nodes of its cloud. The class is offered
// without a registration: callers ask the server's application for it (CreateInstanceOfApp).
// Objects belong to the apartment that serves them.
#pragma once

#include "diagserver/origin.h"
#include "platform/com/class_table.h"

namespace harrowd {

inline constexpr char CLSID_SentrelConsole[] = "{6E0C5A3B-8F14-4D7A-B2C9-1A3E5F7D9B20}";
inline constexpr char IID_ISentrelConsole[] = "{6E0C5A3C-8F14-4D7A-B2C9-1A3E5F7D9B20}";
inline constexpr char IID_IAlertSink[] = "{6E0C5A3D-8F14-4D7A-B2C9-1A3E5F7D9B20}";

// The class in a table, making objects for callers of `origin`.
void RegisterConsoleClass(com::ClassTable& classes, Origin origin = Origin::kLocal);

}  // namespace harrowd
