// The Technical Report page of the settings sheet: whether a report collects data from every
// node of the cloud. Owned by the GUI thread.
#pragma once

#include "trayui/settings_page.h"

class QCheckBox;

namespace trayui {

class TechnicalReportPage final : public SettingsPage {
 public:
  explicit TechnicalReportPage(QWidget* parent = nullptr);

  // A stored flag counts as set when its low byte is, as the server reads it.
  void Load(const harrowd::SentrelSettings& settings) override;
  // The flag: 1 or 0.
  void Store(harrowd::SentrelSettings* settings) const override;

 private:
  QCheckBox* allNodes_ = nullptr;
};

}  // namespace trayui
