// The program's three icons, drawn for it (icons/draw_icons.py) and built into it as resources at
// the sizes a tray and a dialog ask for: normal (a blue disc), report ready (an orange triangle:
// another shape as well as another colour) and the program's own (a green square).
// Owned by the GUI thread (QIcon needs the application).
#pragma once

#include <QIcon>

namespace trayui {

QIcon NormalIcon();
QIcon ReportReadyIcon();
QIcon ProgramIcon();

}  // namespace trayui
