// The modal settings sheet "Sentrel Properties": the Event page and the Technical Report page over
// the server's own Sentrel values, with OK, Cancel and Apply. It reads the values once when it
// opens; Apply and OK read them again, put in the values of the pages the user opened, and write
// them, so that a page never seen changes nothing. When the values cannot be read (the server is
// out of reach, or refuses this user), the sheet shows them read-only and says why; a failed write
// is told to the user and keeps the sheet open. Owned by the GUI thread.
#pragma once

#include <QDialog>

#include "platform/com/hresult.h"

class QDialogButtonBox;
class QLabel;
class QTabWidget;

namespace trayui {

class EventFilterPage;
class SettingsStore;
class TechnicalReportPage;

class PropertySheet final : public QDialog {
  Q_OBJECT

 public:
  // `store` is borrowed for the sheet's lifetime.
  explicit PropertySheet(SettingsStore& store, QWidget* parent = nullptr);

  bool ReadOnly() const { return readOnly_; }
  // Writes the pages the user opened; false (told to the user) when the write failed.
  bool Apply();

 private:
  void LoadPages();
  void ShowReadOnly(com::HRESULT hr);
  void MarkModified(bool modified);
  void Accept();

  SettingsStore& store_;
  bool readOnly_ = false;
  bool eventPageSeen_ = false;
  bool reportPageSeen_ = false;
  QTabWidget* tabs_ = nullptr;
  EventFilterPage* eventPage_ = nullptr;
  TechnicalReportPage* reportPage_ = nullptr;
  QLabel* notice_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace trayui
