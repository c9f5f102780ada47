/*
 * Builds the whole dialog in its constructor: a row of icons, two texts and an OK button, stacked
 * in one vertical layout. Widgets and layouts end up in the Qt parent tree of the box, which
 * deletes them with it.
 */
#include "trayui/about_box.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "common/program_doc.h"
#include "trayui/icons.h"

namespace trayui {
namespace {

constexpr int kIconSize = 32;

QLabel* IconLabel(const QIcon& icon, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(icon.pixmap(kIconSize, kIconSize));
  return label;
}

}  // namespace

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About Sentrel(tm)"));
  auto* layout = new QVBoxLayout(this);
  auto* icons = new QHBoxLayout;
  icons->addWidget(IconLabel(NormalIcon(), this));
  icons->addWidget(IconLabel(ProgramIcon(), this));
  icons->addWidget(IconLabel(ReportReadyIcon(), this));
  // Takes up the spare width, so the icons stay together at the left.
  icons->addStretch();
  layout->addLayout(icons);
  const std::string_view project = cmdline::ProjectVersion();
  // A string_view need not end in a NUL, so its length is passed along.
  const QString version = QString::fromUtf8(project.data(), static_cast<qsizetype>(project.size()));
  layout->addWidget(new QLabel(tr("Trevel Sentrel Version %1\nThe diagnostics monitor of the Trevel network").arg(version), this));
  layout->addWidget(new QLabel(tr("To activate Sentrel, double-click the Trevel icon in the system tray."), this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // The button box only reports the click; accept() closes the dialog.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace trayui
