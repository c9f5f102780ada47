// The Event page of the settings sheet: the severity that triggers a report (three radio buttons)
// and the events to ignore, moved between two lists with ">>" and "<<". The lists hold every
// name of the event table in a fixed order. A stored token the table lacks (a part of names such
// as "CMEV_", which the server matches inside names) has no item: the page keeps it and stores it
// again, and a list the user did not change is stored exactly as it was read. Owned by the GUI
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trayui/settings_page.h"

class QRadioButton;
class QTreeWidget;

namespace trayui {

class EventFilterPage final : public SettingsPage {
 public:
  explicit EventFilterPage(QWidget* parent = nullptr);

  // Shows the stored values: a severity other than 1, 2 or 4 shows Error and is stored as 1; a
  // severity that is not stored shows Warning.
  void Load(const harrowd::SentrelSettings& settings) override;
  // The severity and the list, in the order of the ignore list.
  void Store(harrowd::SentrelSettings* settings) const override;

 private:
  QWidget* SeverityGroup();
  QWidget* EventGroup();
  QTreeWidget* EventList(const QString& objectName);
  void ChooseSeverity(uint32_t level);
  void MoveSelected(QTreeWidget* from, QTreeWidget* to);
  static std::vector<std::string> Names(const QTreeWidget& list);

  struct SeverityButton {
    uint32_t level;
    QRadioButton* button;
  };

  uint32_t severityLevel_ = 1;
  std::string loadedList_;                 // the stored list as it was read
  std::vector<std::string> shownAtLoad_;   // the ignore list's items as they were loaded
  std::vector<std::string> kept_;          // the stored tokens that have no item
  // Informational, Warning, Error: the order the page shows them in.
  std::array<SeverityButton, 3> severity_{};
  QTreeWidget* process_ = nullptr;
  QTreeWidget* ignore_ = nullptr;
};

}  // namespace trayui
