/*
 * Ties one check box to dataCollectionFlag and passes the user's clicks on as Modified.
 */
#include "trayui/technical_report_page.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace trayui {

TechnicalReportPage::TechnicalReportPage(QWidget* parent) : SettingsPage(parent) {
  auto* layout = new QVBoxLayout(this);
  allNodes_ = new QCheckBox(tr("Collect data from all systems in the Trevel network"), this);
  allNodes_->setObjectName("allNodes");
  layout->addWidget(allNodes_);
  layout->addStretch();
  // clicked fires for the user's action but not for setChecked, so Load does not report a change.
  connect(allNodes_, &QCheckBox::clicked, this, &TechnicalReportPage::Modified);
}

void TechnicalReportPage::Load(const harrowd::SentrelSettings& settings) {
  // For example, 0x100 shows as unchecked and 0x101 as checked.
  allNodes_->setChecked((settings.dataCollectionFlag & 0xFF) != 0);
}

void TechnicalReportPage::Store(harrowd::SentrelSettings* settings) const {
  settings->dataCollectionFlag = allNodes_->isChecked() ? 1 : 0;
}

}  // namespace trayui
