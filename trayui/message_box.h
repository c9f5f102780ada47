// The tray program's message boxes, which need no loop of their own and delete themselves when
// closed. Their text is shown as plain text: an alert's text comes from the server, and from the
// node that announced a drive scan before it, so markup or a link in it is shown, never obeyed.
// Owned by the GUI thread.
#pragma once

#include <QMessageBox>
#include <QString>

namespace trayui {

QMessageBox* ShowMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text);

// The server's alert (a drive scan announced on another node): caption "Sentrel Alert" and the
// exclamation icon.
QMessageBox* ShowAlertBox(const QString& text);

}  // namespace trayui
