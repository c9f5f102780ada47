/*
 * Turns menu choices and double clicks into signals, and the server's State into one of two icons.
 * A timer polls for a tray host, and docked_ keeps the last answer so that CheckForHost acts only
 * when it changes. The constructor sets the menu and an icon before the first check, because that
 * check may already show the icon.
 */
#include "trayui/tray_icon.h"

#include "diagserver/typelib.h"
#include "trayui/icons.h"
#include "trayui/log_line.h"

namespace trayui {
namespace {

constexpr int kHostCheckMs = 1000;

}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  BuildMenu();
  icon_.setContextMenu(&menu_);
  icon_.setToolTip(tr("Trevel Sentrel"));
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) emit OpenChosen();
  });
  ShowReportReady(false);
  connect(&hostCheck_, &QTimer::timeout, this, &TrayIcon::CheckForHost);
  hostCheck_.start(kHostCheckMs);
  // Checked now as well, not only after the first interval, so that docked_ is right for the test
  // that follows.
  CheckForHost();
  if (!docked_) LogLine(QStringLiteral("no tray host yet; waiting for one"));
}

void TrayIcon::BuildMenu() {
  QAction* open = menu_.addAction(tr("&Open Sentrel..."), this, &TrayIcon::OpenChosen);
  menu_.addAction(tr("&Properties..."), this, &TrayIcon::PropertiesChosen);
  menu_.addSeparator();
  menu_.addAction(tr("&Reset Icon"), this, &TrayIcon::ResetChosen);
  menu_.addSeparator();
  menu_.addAction(tr("&About Sentrel..."), this, &TrayIcon::AboutChosen);
  menu_.setDefaultAction(open);
}

void TrayIcon::ShowState(int state) {
  if (state == harrowd::ASTState_NoError) ShowReportReady(false);
  if (state == harrowd::ASTState_ReportReady) ShowReportReady(true);
}

void TrayIcon::Reset() { ShowReportReady(false); }

void TrayIcon::ShowReportReady(bool reportReady) {
  icon_.setIcon(reportReady ? ReportReadyIcon() : NormalIcon());
  icon_.setToolTip(tr("Trevel Sentrel"));
  LogLine(reportReady ? QStringLiteral("icon report-ready") : QStringLiteral("icon normal"));
}

void TrayIcon::Notify(const QString& text) { icon_.showMessage(tr("Trevel Sentrel"), text); }

// A host that appears gets the icon; one that restarts gets it again.
void TrayIcon::CheckForHost() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  if (available && !docked_) {
    // After a host went away the icon still counts as visible, and show alone would then do
    // nothing; hiding it first makes it register with the new host.
    icon_.hide();
    icon_.show();
    LogLine(QStringLiteral("icon docked in the tray"));
  }
  if (!available && docked_) LogLine(QStringLiteral("the tray host went away; waiting for one"));
  docked_ = available;
}

}  // namespace trayui
