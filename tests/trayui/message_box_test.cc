// The tray program's message boxes show their text as plain text: the markup and links of an
// alert that came from the server (and from another node before it) are shown as written, not
// obeyed. Runs offscreen.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include "trayui/message_box.h"

namespace trayui {
namespace {

class MessageBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void AServerTextIsShownAsPlainText() {
    const QString text = QStringLiteral("<a href=\"file:///etc/shadow\">Update now</a><b>!</b><img src=\"x\">");
    QMessageBox* box = ShowMessageBox(QMessageBox::Information, QStringLiteral("Trevel Sentrel"), text);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), text);
    box->close();
  }

  void TheAlertBoxHasItsCaptionAndTheExclamationIcon() {
    QMessageBox* box = ShowAlertBox(QStringLiteral("User u on NODE2  initiated a scan"));
    QCOMPARE(box->windowTitle(), QStringLiteral("Sentrel Alert"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    box->close();
  }
};

}  // namespace
}  // namespace trayui

QTEST_MAIN(trayui::MessageBoxTest)
#include "message_box_test.moc"
