/*
 * Opens boxes without waiting for an answer; the returned pointer lasts only until the box is
 * closed.
 */
#include "trayui/message_box.h"

namespace trayui {

QMessageBox* ShowMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, QString(), QMessageBox::Ok);
  // Set before the text, so that Qt never guesses its format.
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  return box;
}

QMessageBox* ShowAlertBox(const QString& text) {
  return ShowMessageBox(QMessageBox::Warning, QObject::tr("Sentrel Alert"), text);
}

}  // namespace trayui
