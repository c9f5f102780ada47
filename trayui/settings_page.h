// A page of the settings sheet: it shows its part of the server's Sentrel values and puts the
// user's choices back into them, and says when the user changed something.
// Owned by the GUI thread.
#pragma once

#include <QWidget>

#include "diagserver/settings/sentrel_settings.h"

namespace trayui {

class SettingsPage : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  virtual void Load(const harrowd::SentrelSettings& settings) = 0;
  // This page's values into `settings`; the others stay as they are.
  virtual void Store(harrowd::SentrelSettings* settings) const = 0;

 signals:
  void Modified();
};

}  // namespace trayui
