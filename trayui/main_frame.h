// The tray program's frame, which is never shown: it owns the tray icon and the link to the
// server and carries out the menu's commands (Open, Properties, Reset Icon, About), the server's
// State changes and alerts, and the end of the program when the server cannot be reached.
// Owned by the GUI thread.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>

#include "trayui/server_link.h"
#include "trayui/tray_icon.h"

namespace trayui {

class MainFrame final : public QObject {
  Q_OBJECT

 public:
  explicit MainFrame(ConnectOptions options, QObject* parent = nullptr);

  // Brings the open dialog, if any, to the front: a second copy of the program asks for this.
  void RaiseDialog();

 private:
  void Open();
  void ShowProperties();
  void ShowAbout();
  void RunModal(QDialog& dialog);
  void ConnectFailed(int hr);
  void ShowAlert(const QString& text);

  TrayIcon tray_;
  ServerLink link_;
  QPointer<QDialog> modal_;
};

}  // namespace trayui
