/*
 * Lets the user edit the severity level and the ignored event names of a harrowd::SentrelSettings.
 * Load fills the radio buttons and the two lists, user actions change severityLevel_ or move items
 * between the lists and emit Modified, and Store writes the result back. Load has to come before
 * Store, because kept_, loadedList_ and shownAtLoad_ carry the stored list from one to the other,
 * including names the page does not show.
 */
#include "trayui/event_filter_page.h"

#include <algorithm>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "trayui/event_names.h"

namespace trayui {
namespace {

// The levels as the server compares them: 1 errors only, 2 also warnings, 4 also information.
enum SeverityLevel : uint32_t { kLevelError = 1, kLevelWarning = 2, kLevelInformational = 4 };
constexpr int kColumnWidth = 250;

// An item for a list, which takes ownership when it is added.
QTreeWidgetItem* Item(const std::string& name) { return new QTreeWidgetItem(QStringList{QString::fromStdString(name)}); }

}  // namespace

EventFilterPage::EventFilterPage(QWidget* parent) : SettingsPage(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SeverityGroup());
  layout->addWidget(EventGroup());
}

QWidget* EventFilterPage::SeverityGroup() {
  auto* group = new QGroupBox(tr("Event Severity Level Based Filter"), this);
  auto* layout = new QHBoxLayout(group);
  const struct {
    uint32_t level;
    const char* text;
    const char* objectName;
  } kButtons[] = {{kLevelInformational, QT_TR_NOOP("&Informational"), "informational"},
                  {kLevelWarning, QT_TR_NOOP("&Warning"), "warning"},
                  {kLevelError, QT_TR_NOOP("&Error"), "error"}};
  // severity_ sets the count and kButtons is indexed with it, so severity_ must not be longer than
  // these three rows.
  for (size_t i = 0; i < severity_.size(); ++i) {
    auto* button = new QRadioButton(tr(kButtons[i].text), group);
    button->setObjectName(kButtons[i].objectName);
    layout->addWidget(button);
    // clicked comes from the user and not from setChecked, so Load does not emit Modified. The
    // level is captured by value because kButtons is gone when the click arrives.
    connect(button, &QRadioButton::clicked, this, [this, level = kButtons[i].level] {
      severityLevel_ = level;
      emit Modified();
    });
    severity_[i] = {kButtons[i].level, button};
  }
  return group;
}

QWidget* EventFilterPage::EventGroup() {
  auto* group = new QGroupBox(tr("Event ID Based Filter"), this);
  auto* layout = new QGridLayout(group);
  process_ = EventList("process");
  ignore_ = EventList("ignore");
  auto* toIgnore = new QPushButton(tr(">>"), group);
  auto* toProcess = new QPushButton(tr("<<"), group);
  toIgnore->setObjectName("toIgnore");
  toProcess->setObjectName("toProcess");
  connect(toIgnore, &QPushButton::clicked, this, [this] { MoveSelected(process_, ignore_); });
  connect(toProcess, &QPushButton::clicked, this, [this] { MoveSelected(ignore_, process_); });
  auto* buttons = new QVBoxLayout;
  buttons->addStretch();
  buttons->addWidget(toIgnore);
  buttons->addWidget(toProcess);
  buttons->addStretch();
  layout->addWidget(new QLabel(tr("Events to process"), group), 0, 0);
  layout->addWidget(new QLabel(tr("Events to ignore"), group), 0, 2);
  layout->addWidget(process_, 1, 0);
  layout->addLayout(buttons, 1, 1);
  layout->addWidget(ignore_, 1, 2);
  // The keyboard goes through the controls in the order they are seen.
  setTabOrder(process_, toIgnore);
  setTabOrder(toIgnore, toProcess);
  setTabOrder(toProcess, ignore_);
  return group;
}

QTreeWidget* EventFilterPage::EventList(const QString& objectName) {
  auto* list = new QTreeWidget(this);
  list->setObjectName(objectName);
  list->setHeaderLabels({tr("Event ID")});
  list->header()->setDefaultAlignment(Qt::AlignLeft);
  list->setColumnWidth(0, kColumnWidth);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Column, scroll bar and both frame edges, so a name column of 250 stays whole when the scroll
  // bar appears.
  list->setMinimumWidth(kColumnWidth + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth());
  return list;
}

void EventFilterPage::Load(const harrowd::SentrelSettings& settings) {
  ChooseSeverity(settings.severityStored ? settings.severityLevel : kLevelWarning);
  process_->clear();
  ignore_->clear();
  for (const std::string& name : ListedEventNames()) process_->addTopLevelItem(Item(name));
  kept_.clear();
  // With A listed and X not, the pieces A, X, A move A to ignore_, put X into kept_, and drop the
  // second A because ignore_ already holds it.
  for (const std::string& piece : SplitIgnoreList(settings.filterEventList)) {
    const QString name = QString::fromStdString(piece);
    const QList<QTreeWidgetItem*> found = process_->findItems(name, Qt::MatchExactly);
    if (!found.isEmpty()) {
      // Taking the item releases it from process_, so the same object passes to ignore_ and the
      // name stands in one list only.
      ignore_->addTopLevelItem(process_->takeTopLevelItem(process_->indexOfTopLevelItem(found.front())));
    } else if (ignore_->findItems(name, Qt::MatchExactly).isEmpty()) {
      kept_.push_back(piece);
    }
  }
  // Both are needed by Store: the names to detect a change, the original text to write back if
  // there is none.
  loadedList_ = settings.filterEventList;
  shownAtLoad_ = Names(*ignore_);
}

// A level the page does not offer counts as errors only.
void EventFilterPage::ChooseSeverity(uint32_t level) {
  const auto known = [level](const SeverityButton& b) { return b.level == level; };
  const bool offered = std::any_of(severity_.begin(), severity_.end(), known);
  severityLevel_ = offered ? level : kLevelError;
  for (const SeverityButton& choice : severity_) {
    if (choice.level == severityLevel_) choice.button->setChecked(true);
  }
}

void EventFilterPage::MoveSelected(QTreeWidget* from, QTreeWidget* to) {
  // The index stays put after a removal, since the next item slides into its place.
  for (int index = 0; index < from->topLevelItemCount();) {
    if (from->topLevelItem(index)->isSelected()) {
      QTreeWidgetItem* item = from->takeTopLevelItem(index);
      // Arrives unselected, so the opposite button does not take it straight back.
      item->setSelected(false);
      to->addTopLevelItem(item);
    } else {
      ++index;
    }
  }
  emit Modified();
}

std::vector<std::string> EventFilterPage::Names(const QTreeWidget& list) {
  std::vector<std::string> names;
  for (int index = 0; index < list.topLevelItemCount(); ++index) {
    names.push_back(list.topLevelItem(index)->text(0).toStdString());
  }
  return names;
}

void EventFilterPage::Store(harrowd::SentrelSettings* settings) const {
  settings->severityLevel = severityLevel_;
  const std::vector<std::string> shown = Names(*ignore_);
  // The comparison includes the order: of A, B, moving A out and back gives B, A, which counts as
  // a change.
  if (shown == shownAtLoad_) {
    settings->filterEventList = loadedList_;
    return;
  }
  // The names not shown come first: A, X with X unlisted, and B newly ignored, is stored as X, A,
  // B.
  std::vector<std::string> list = kept_;
  list.insert(list.end(), shown.begin(), shown.end());
  settings->filterEventList = JoinIgnoreList(list);
}

}  // namespace trayui
