// The icon in the desktop's notification area (StatusNotifierItem or XEmbed, whichever the
// desktop offers), with the tip "Trevel Sentrel", its menu and the double click that opens the
// Sentrel page. When no tray host is there the program keeps running and checks every second, and
// docks the icon once a host appears (again after a host restarts). Every change of the icon is a
// log line. Owned by the GUI thread.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

namespace trayui {

class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  explicit TrayIcon(QObject* parent = nullptr);

  // The icon for a State of the server; a value it does not know changes nothing.
  void ShowState(int state);
  // Back to the normal icon; the server's State is not touched.
  void Reset();
  // A desktop notification from the icon.
  void Notify(const QString& text);

 signals:
  void OpenChosen();
  void PropertiesChosen();
  void ResetChosen();
  void AboutChosen();

 private:
  void BuildMenu();
  void ShowReportReady(bool reportReady);
  void CheckForHost();

  QSystemTrayIcon icon_;
  QMenu menu_;
  QTimer hostCheck_;
  bool docked_ = false;
};

}  // namespace trayui
