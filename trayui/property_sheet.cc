#include "trayui/property_sheet.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "trayui/event_filter_page.h"
#include "trayui/settings_store.h"
#include "trayui/technical_report_page.h"

namespace trayui {
namespace {

QString Hex(com::HRESULT hr) { return QString::number(static_cast<uint32_t>(hr), 16); }

}  // namespace

PropertySheet::PropertySheet(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setWindowTitle(tr("Sentrel Properties"));
  auto* layout = new QVBoxLayout(this);
  notice_ = new QLabel(this);
  notice_->setObjectName("notice");
  notice_->setWordWrap(true);
  notice_->hide();
  tabs_ = new QTabWidget(this);
  eventPage_ = new EventFilterPage(tabs_);
  reportPage_ = new TechnicalReportPage(tabs_);
  tabs_->addTab(eventPage_, tr("Event"));
  tabs_->addTab(reportPage_, tr("Technical Report"));
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  layout->addWidget(notice_);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);

  eventPageSeen_ = true;  // the first page shows when the sheet opens
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
    eventPageSeen_ |= tabs_->widget(index) == eventPage_;
    reportPageSeen_ |= tabs_->widget(index) == reportPage_;
  });
  connect(eventPage_, &EventFilterPage::Modified, this, [this] { MarkModified(true); });
  connect(reportPage_, &TechnicalReportPage::Modified, this, [this] { MarkModified(true); });
  connect(buttons_, &QDialogButtonBox::accepted, this, &PropertySheet::Accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PropertySheet::Apply);
  LoadPages();
}

void PropertySheet::LoadPages() {
  harrowd::SentrelSettings settings;
  const com::HRESULT hr = store_.Read(&settings);
  eventPage_->Load(settings);
  reportPage_->Load(settings);
  MarkModified(false);
  if (com::Failed(hr)) ShowReadOnly(hr);
}

// Only root, the machine root's owner and its group may change the server's settings; anyone
// else, or anyone while the server is out of reach, sees them without the means to change them.
void PropertySheet::ShowReadOnly(com::HRESULT hr) {
  readOnly_ = true;
  notice_->setText(tr("The Sentrel Server's settings could not be read (error %1): they are shown "
                      "with their defaults and cannot be changed here.").arg(Hex(hr)));
  notice_->show();
  eventPage_->setEnabled(false);
  reportPage_->setEnabled(false);
}

void PropertySheet::MarkModified(bool modified) {
  buttons_->button(QDialogButtonBox::Apply)->setEnabled(modified && !readOnly_);
}

bool PropertySheet::Apply() {
  if (readOnly_) return true;
  harrowd::SentrelSettings settings;
  com::HRESULT hr = store_.Read(&settings);
  if (com::Succeeded(hr)) {
    if (eventPageSeen_) eventPage_->Store(&settings);
    if (reportPageSeen_) reportPage_->Store(&settings);
    hr = store_.Write(settings);
  }
  if (com::Failed(hr)) {
    // Shown without a loop of its own, over the sheet, which stays open.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                tr("The settings could not be saved (error %1).").arg(Hex(hr)), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return false;
  }
  // The pages show what the server now holds: a name the table lacks is gone, a bad level is 1.
  eventPage_->Load(settings);
  reportPage_->Load(settings);
  MarkModified(false);
  return true;
}

void PropertySheet::Accept() {
  if (Apply()) accept();
}

}  // namespace trayui
