// One line of the tray program's log on its standard error: what it did that a user or a test
// may want to follow (icon changes, docking, connection attempts, alerts).
// Safe for concurrent use (each line is written whole).
#pragma once

#include <QString>

namespace trayui {

void LogLine(const QString& text);

}  // namespace trayui
