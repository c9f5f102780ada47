#include "trayui/event_filter_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "trayui/event_names.h"

namespace trayui {
namespace {

constexpr uint32_t kLevelError = 1;
constexpr uint32_t kLevelWarning = 2;
constexpr uint32_t kLevelInformational = 4;
constexpr int kColumnWidth = 250;

// An item for a list, which takes ownership when it is added.
QTreeWidgetItem* Item(const std::string& name) { return new QTreeWidgetItem(QStringList{QString::fromStdString(name)}); }

}  // namespace

EventFilterPage::EventFilterPage(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SeverityGroup());
  layout->addWidget(EventGroup());
}

QWidget* EventFilterPage::SeverityGroup() {
  auto* group = new QGroupBox(tr("Event Severity Level Based Filter"), this);
  auto* layout = new QHBoxLayout(group);
  informational_ = new QRadioButton(tr("&Informational"), group);
  warning_ = new QRadioButton(tr("&Warning"), group);
  error_ = new QRadioButton(tr("&Error"), group);
  const std::pair<QRadioButton*, uint32_t> buttons[] = {
      {informational_, kLevelInformational}, {warning_, kLevelWarning}, {error_, kLevelError}};
  for (const auto& [button, level] : buttons) {
    layout->addWidget(button);
    connect(button, &QRadioButton::clicked, this, [this, level = level] {
      severityLevel_ = level;
      emit Modified();
    });
  }
  informational_->setObjectName("informational");
  warning_->setObjectName("warning");
  error_->setObjectName("error");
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
  list->setMinimumWidth(kColumnWidth);
  return list;
}

void EventFilterPage::Load(const harrowd::SentrelSettings& settings) {
  ChooseSeverity(settings.severityLevel);
  process_->clear();
  ignore_->clear();
  for (const std::string& name : ListedEventNames()) process_->addTopLevelItem(Item(name));
  for (const std::string& piece : SplitIgnoreList(settings.filterEventList)) {
    const QList<QTreeWidgetItem*> found = process_->findItems(QString::fromStdString(piece), Qt::MatchExactly);
    if (found.isEmpty()) continue;
    ignore_->addTopLevelItem(process_->takeTopLevelItem(process_->indexOfTopLevelItem(found.front())));
  }
}

void EventFilterPage::ChooseSeverity(uint32_t level) {
  switch (level) {
    case kLevelInformational: informational_->setChecked(true); break;
    case kLevelWarning: warning_->setChecked(true); break;
    default:
      level = kLevelError;
      error_->setChecked(true);
  }
  severityLevel_ = level;
}

void EventFilterPage::MoveSelected(QTreeWidget* from, QTreeWidget* to) {
  for (int index = 0; index < from->topLevelItemCount();) {
    if (from->topLevelItem(index)->isSelected()) {
      QTreeWidgetItem* item = from->takeTopLevelItem(index);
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
  settings->filterEventList = JoinIgnoreList(Names(*ignore_));
}

}  // namespace trayui
