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
  AddPage(new EventFilterPage(tabs_), tr("Event"));
  AddPage(new TechnicalReportPage(tabs_), tr("Technical Report"));
  // Made after the pages: Tab goes from the tabs into the page shown, then to the buttons.
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
  pages_.front().seen = true;  // the first page shows when the sheet opens
  layout->addWidget(notice_);
  layout->addWidget(tabs_);
  layout->addWidget(buttons_);

  connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { pages_.at(static_cast<size_t>(index)).seen = true; });
  connect(buttons_, &QDialogButtonBox::accepted, this, &PropertySheet::Accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(buttons_->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PropertySheet::Apply);

  harrowd::SentrelSettings settings;
  const com::HRESULT hr = store_.Read(&settings);
  LoadPages(settings);
  if (com::Failed(hr)) ShowReadOnly(hr);
}

void PropertySheet::AddPage(SettingsPage* page, const QString& caption) {
  tabs_->addTab(page, caption);
  pages_.push_back({page, false});
  connect(page, &SettingsPage::Modified, this, [this] { MarkModified(true); });
}

void PropertySheet::LoadPages(const harrowd::SentrelSettings& settings) {
  for (const Page& page : pages_) page.page->Load(settings);
  MarkModified(false);
}

// Only root, the machine root's owner and its group may change the server's settings; anyone
// else, or anyone while the server is out of reach, sees them without the means to change them.
void PropertySheet::ShowReadOnly(com::HRESULT hr) {
  readOnly_ = true;
  notice_->setText(tr("The Sentrel Server's settings could not be read (error %1): they are shown "
                      "with their defaults and cannot be changed here.").arg(Hex(hr)));
  notice_->show();
  for (const Page& page : pages_) page.page->setEnabled(false);
}

void PropertySheet::MarkModified(bool modified) {
  buttons_->button(QDialogButtonBox::Apply)->setEnabled(modified && !readOnly_);
}

bool PropertySheet::Apply() {
  if (readOnly_) return true;
  harrowd::SentrelSettings settings;
  com::HRESULT hr = store_.Read(&settings);
  if (com::Succeeded(hr)) {
    for (const Page& page : pages_) {
      if (page.seen) page.page->Store(&settings);
    }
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
  LoadPages(settings);
  return true;
}

void PropertySheet::Accept() {
  if (Apply()) accept();
}

}  // namespace trayui
