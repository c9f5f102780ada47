// The modal settings sheet "Sentrel Properties": the Event page and the Technical Report page over
// the server's own Sentrel values, with OK, Cancel and Apply. It reads the values once when it
// opens; Apply and OK read them again, put in the values of the pages the user opened, and write
// them, so that a page never seen changes nothing. When the values cannot be read (the server is
// out of reach, or refuses this user), the sheet shows them read-only and says why; a failed write
// is told to the user and keeps the sheet open. Owned by the GUI thread.
#pragma once

#include <QDialog>
#include <vector>

#include "diagserver/settings/sentrel_settings.h"
#include "platform/com/hresult.h"

class QDialogButtonBox;
class QLabel;
class QTabWidget;

namespace trayui {

class SettingsPage;
class SettingsStore;

class PropertySheet final : public QDialog {
  Q_OBJECT

 public:
  // `store` is borrowed for the sheet's lifetime.
  explicit PropertySheet(SettingsStore& store, QWidget* parent = nullptr);

  bool ReadOnly() const { return readOnly_; }
  // Writes the pages the user opened; false (told to the user) when the write failed.
  bool Apply();

 private:
  struct Page {
    SettingsPage* page;
    bool seen;  // only a page the user opened writes its values
  };

  void AddPage(SettingsPage* page, const QString& caption);
  void LoadPages(const harrowd::SentrelSettings& settings);
  void ShowReadOnly(com::HRESULT hr);
  void MarkModified(bool modified);
  void Accept();

  SettingsStore& store_;
  bool readOnly_ = false;
  std::vector<Page> pages_;
  QTabWidget* tabs_ = nullptr;
  QLabel* notice_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
};

}  // namespace trayui
