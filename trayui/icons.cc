/*
 * Builds each icon from one resource image per size, so Qt can pick the closest fit.
 */
#include "trayui/icons.h"

namespace trayui {
namespace {

QIcon FromResources(const char* name) {
  QIcon icon;
  // For "normal" the first path is :/icons/normal_16.png; each name needs a file for every size
  // here.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    icon.addFile(QStringLiteral(":/icons/%1_%2.png").arg(QLatin1String(name)).arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

QIcon NormalIcon() { return FromResources("normal"); }
QIcon ReportReadyIcon() { return FromResources("report_ready"); }
QIcon ProgramIcon() { return FromResources("program"); }

}  // namespace trayui
