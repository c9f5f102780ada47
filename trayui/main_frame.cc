#include "trayui/main_frame.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "common/logpath.h"
#include "trayui/about_box.h"
#include "trayui/log_line.h"
#include "trayui/message_box.h"
#include "trayui/property_sheet.h"

namespace trayui {
namespace {

QString Hex(int hr) { return QString::number(static_cast<uint32_t>(hr), 16); }

}  // namespace

MainFrame::MainFrame(ConnectOptions options, QObject* parent) : QObject(parent), link_(options) {
  connect(&tray_, &TrayIcon::OpenChosen, this, &MainFrame::Open);
  connect(&tray_, &TrayIcon::PropertiesChosen, this, &MainFrame::ShowProperties);
  connect(&tray_, &TrayIcon::AboutChosen, this, &MainFrame::ShowAbout);
  connect(&tray_, &TrayIcon::ResetChosen, &tray_, &TrayIcon::Reset);
  connect(&link_, &ServerLink::AttemptFailed, this, [](int attempt, int hr) {
    LogLine(QStringLiteral("attempt %1 to reach the Sentrel Server failed: %2").arg(attempt).arg(Hex(hr)));
  });
  connect(&link_, &ServerLink::Connected, this, [this](int state) {
    LogLine(QStringLiteral("connected to the Sentrel Server"));
    tray_.ShowState(state);
  });
  connect(&link_, &ServerLink::StateChanged, &tray_, &TrayIcon::ShowState);
  connect(&link_, &ServerLink::AlertsUnavailable, this, [](int hr) {
    LogLine(QStringLiteral("the server's console cannot be reached (%1): no alerts, settings read-only").arg(Hex(hr)));
  });
  connect(&link_, &ServerLink::AlertsListening, this,
          [] { LogLine(QStringLiteral("listening for the server's alerts")); });
  connect(&link_, &ServerLink::AlertRaised, this, &MainFrame::ShowAlert);
  connect(&link_, &ServerLink::ConnectFailed, this, &MainFrame::ConnectFailed);
  link_.Start();
}

// The Sentrel page under the root directory, in the desktop's browser. Installing a browser when
// there is none is the desktop's business on Linux, so no set-up program is offered here.
void MainFrame::Open() {
  const QString page = QString::fromStdString(LogRootDirectory() + "/AST/AST.htm");
  if (!QFileInfo::exists(page)) {
    ShowMessageBox(QMessageBox::Warning, tr("Warning"), tr("The Sentrel page %1 is missing.").arg(page));
    return;
  }
  LogLine(QStringLiteral("opening %1").arg(page));
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
    ShowMessageBox(QMessageBox::Warning, tr("Warning"), tr("Unable to launch the web browser"));
  }
}

void MainFrame::ShowProperties() {
  PropertySheet sheet(link_);
  RunModal(sheet);
}

void MainFrame::ShowAbout() {
  AboutBox box;
  RunModal(box);
}

// One modal dialog at a time: a second command while one is open brings that one forward.
void MainFrame::RunModal(QDialog& dialog) {
  if (modal_ != nullptr) {
    RaiseDialog();
    return;
  }
  modal_ = &dialog;
  LogLine(QStringLiteral("dialog %1 open").arg(dialog.windowTitle()));
  dialog.exec();
  LogLine(QStringLiteral("dialog %1 closed").arg(dialog.windowTitle()));
}

void MainFrame::RaiseDialog() {
  if (modal_ == nullptr) return;
  modal_->raise();
  modal_->activateWindow();
  LogLine(QStringLiteral("dialog %1 raised").arg(modal_->windowTitle()));
}

// The program cannot work without its server: it says so, and ends when the message is closed.
void MainFrame::ConnectFailed(int hr) {
  const QString text = tr("Error %1 hooking up to the Sentrel Server").arg(Hex(hr));
  LogLine(text);
  QMessageBox* box = ShowMessageBox(QMessageBox::Critical, tr("Trevel Sentrel"), text);
  connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
}

void MainFrame::ShowAlert(const QString& text) {
  LogLine(QStringLiteral("alert: %1").arg(text));
  tray_.Notify(text);
  QApplication::beep();
  ShowAlertBox(text);
}

}  // namespace trayui
