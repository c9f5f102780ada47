// The settings sheet over a store in memory: the lists in the documented order, ">>" and "<<"
// moving every selected item in order, the stored forms after Apply and OK, only the opened pages
// writing, and the read-only and failed-write cases. Runs offscreen.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "service/events.h"
#include "trayui/event_names.h"
#include "trayui/property_sheet.h"
#include "trayui/settings_store.h"

namespace trayui {
namespace {

using harrowd::SentrelSettings;
using Names = std::vector<std::string>;

// The server's values in memory; a read or write can be made to fail.
class MemoryStore final : public SettingsStore {
 public:
  // A failure leaves the caller's settings as they were.
  com::HRESULT Read(SentrelSettings* settings) override {
    if (com::Failed(readHr)) return readHr;
    *settings = values;
    return com::S_OK;
  }
  // Counts the attempt before it looks at the outcome, so a test can tell a refused write from one
  // that was not tried. A failed write leaves the values unchanged.
  com::HRESULT Write(const SentrelSettings& settings) override {
    ++writes;
    if (com::Succeeded(writeHr)) values = settings;
    return writeHr;
  }

  // Public, so that a test can set what the sheet finds, change it while the sheet is open and
  // look at what was written.
  SentrelSettings values;
  com::HRESULT readHr = com::S_OK;
  com::HRESULT writeHr = com::S_OK;
  int writes = 0;
};

// A sheet over a store, with helper verbs for its controls.
struct Sheet {
  // The sheet goes on using the store after construction, so the store must outlive it. It is
  // shown at once because the helpers send real mouse clicks and the tests check whether it is
  // still visible.
  explicit Sheet(MemoryStore& store) : sheet(store) { sheet.show(); }

  QTreeWidget* List(const char* name) { return sheet.findChild<QTreeWidget*>(name); }
  Names Items(const char* name) {
    Names names;
    QTreeWidget* list = List(name);
    for (int i = 0; i < list->topLevelItemCount(); ++i) names.push_back(list->topLevelItem(i)->text(0).toStdString());
    return names;
  }
  // Each name must be in the list at that moment, since front() is taken without a check. Items
  // are added to the selection in the order given, which need not be the list's order.
  void Select(const char* list, const Names& names) {
    for (const std::string& name : names) {
      List(list)->findItems(QString::fromStdString(name), Qt::MatchExactly).front()->setSelected(true);
    }
  }
  // Near the left edge: a radio button or check box reacts only on its mark and text.
  void Click(const char* name) {
    QAbstractButton* button = sheet.findChild<QAbstractButton*>(name);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  void Press(QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(sheet.findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
  }
  bool Checked(const char* name) { return sheet.findChild<QAbstractButton*>(name)->isChecked(); }
  // Opening the second page matters beyond showing it: a page that was not opened does not write
  // its value.
  void ShowReportPage() { sheet.findChild<QTabWidget*>()->setCurrentIndex(1); }

  PropertySheet sheet;
};

// The group of a name, up to and including its first underscore: "LSEV_RECOVERY_END" gives
// "LSEV_". Without an underscore, npos + 1 wraps to 0 and the result is empty.
std::string Prefix(const std::string& name) { return name.substr(0, name.find('_') + 1); }

}  // namespace

class SheetTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and each data row, so values, forced failures and
  // the write count start fresh.
  void init() { store_ = MemoryStore(); }

  void TheListedNamesAreEveryGroupInTableOrderWithThePooledFileSystemLast() {
    const Names listed = ListedEventNames();
    QCOMPARE(listed.size(), kEventNameRows);
    Names groups;
    for (const std::string& name : listed) {
      // Adds a group when the prefix changes, so a group whose names were not all together would
      // turn up twice and fail the comparison.
      if (groups.empty() || groups.back() != Prefix(name)) groups.push_back(Prefix(name));
    }
    const Names expected = {"CMEV_", "LDCEV_", "COMMGREV_", "RFIEV_", "LRCEV_", "LSEV_", "POOLEV_",
                            "FLOWSCEDEV_", "DRVEV_", "HBEV_", "GDDEV_", "PAVFSEV_"};
    QCOMPARE(groups, expected);
    // Within a group, table order.
    Names pooledFs;
    for (const EventNameRow& row : g_eventNameTable) {
      if (Prefix(row.name) == "PAVFSEV_") pooledFs.emplace_back(row.name);
    }
    // The pooled names must fill the tail of the list in table order. The cast makes the count
    // signed for the iterator arithmetic.
    QCOMPARE(Names(listed.end() - static_cast<long>(pooledFs.size()), listed.end()), pooledFs);
    QCOMPARE(listed.front(), std::string(g_eventNameTable[0].name));
  }

  void TheStoredListSplitsAtSemicolonsAndJoinsEachNameOnce() {
    QCOMPARE(SplitIgnoreList(""), Names{});
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(SplitIgnoreList(";A;;B;"), (Names{"A", "B"}));
    QCOMPARE(JoinIgnoreList({}), std::string());
    QCOMPARE(JoinIgnoreList({"A", "B", "A"}), std::string("A;B"));
  }

  // Qt Test pairs this table with the test of the same name without "_data". In the "missing" row
  // the level reads 1 but is marked as not stored, so Warning is chosen and 2 written; 3 and 0
  // have no button of their own and become 1.
  void TheStoredSeverityChoosesItsButtonAMissingOneWarningAndAnUnknownOneIsWrittenBackAsError_data() {
    QTest::addColumn<uint>("stored");
    QTest::addColumn<QString>("button");
    QTest::addColumn<uint>("written");
    QTest::addColumn<bool>("isStored");
    QTest::newRow("errors") << 1u << "error" << 1u << true;
    QTest::newRow("missing") << 1u << "warning" << 2u << false;
    QTest::newRow("warnings") << 2u << "warning" << 2u << true;
    QTest::newRow("information") << 4u << "informational" << 4u << true;
    QTest::newRow("three") << 3u << "error" << 1u << true;
    QTest::newRow("zero") << 0u << "error" << 1u << true;
  }
  void TheStoredSeverityChoosesItsButtonAMissingOneWarningAndAnUnknownOneIsWrittenBackAsError() {
    QFETCH(uint, stored);
    QFETCH(QString, button);
    QFETCH(uint, written);
    QFETCH(bool, isStored);
    store_.values.severityLevel = stored;
    store_.values.severityStored = isStored;
    Sheet sheet(store_);
    QVERIFY(sheet.Checked(button.toLatin1().constData()));
    // Nothing was clicked, yet OK writes the level of the checked button: this is how a stored 3
    // turns into 1.
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.values.severityLevel, written);
    QVERIFY(!sheet.sheet.isVisible());
  }

  void ARadioButtonSetsTheLevelAndEnablesApply() {
    Sheet sheet(store_);
    QPushButton* apply = sheet.sheet.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Apply);
    QVERIFY(!apply->isEnabled());
    sheet.Click("informational");
    QVERIFY(apply->isEnabled());
    sheet.Press(QDialogButtonBox::Apply);
    QCOMPARE(store_.values.severityLevel, 4u);
    // A successful Apply makes the sheet count as unchanged again and, unlike OK, leaves it open.
    QVERIFY(!apply->isEnabled());
    QVERIFY(sheet.sheet.isVisible());
  }

  // Tokens the table lacks (parts of names the server matches, such as "CMEV_") have no item:
  // an unchanged list goes back as it was, and a changed one keeps them before the shown names.
  void TheStoredListIsShownInItsOrderAndTokensOutsideTheTableAreKept() {
    // Five tokens, two items: the second CMEV_SHUTDOWN is not shown again, and CMEV_NO_SUCH and
    // CMEV_NODE are not in the table. The other list is therefore short by 2, and OK must still
    // return the text with its repeat.
    const std::string stored = "CMEV_SHUTDOWN;CMEV_NO_SUCH;CMEV_STARTING;CMEV_SHUTDOWN;CMEV_NODE";
    store_.values.filterEventList = stored;
    {
      // The block closes the first sheet before the stored list is replaced, so the second one
      // starts from the new text.
      Sheet sheet(store_);
      QCOMPARE(sheet.Items("ignore"), (Names{"CMEV_SHUTDOWN", "CMEV_STARTING"}));
      QCOMPARE(sheet.Items("process").size(), kEventNameRows - 2);
      QCOMPARE(sheet.Items("process").front(), std::string("CMEV_NOTSPECIAL"));
      sheet.Press(QDialogButtonBox::Ok);
      QCOMPARE(store_.values.filterEventList, stored);
    }
    store_.values.filterEventList = "CMEV_;HBEV_";
    Sheet sheet(store_);
    QVERIFY(sheet.Items("ignore").empty());
    sheet.Press(QDialogButtonBox::Apply);
    QCOMPARE(store_.values.filterEventList, std::string("CMEV_;HBEV_"));
    sheet.Select("process", {"CMEV_STARTING"});
    sheet.Click("toIgnore");
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.values.filterEventList, std::string("CMEV_;HBEV_;CMEV_STARTING"));
  }

  void MovingSendsEverySelectedItemInOrderToTheEndOfTheOtherList() {
    store_.values.filterEventList = "LSEV_RECOVERY";
    Sheet sheet(store_);
    const Names process = sheet.Items("process");
    // The fourth to sixth items, away from the ends, so that a move that lost the order or took a
    // neighbour would show.
    const Names three(process.begin() + 3, process.begin() + 6);
    sheet.Select("process", three);
    sheet.Click("toIgnore");
    QCOMPARE(sheet.Items("ignore"), (Names{sheet.Items("ignore").front(), three[0], three[1], three[2]}));
    QCOMPARE(sheet.Items("process").size(), process.size() - 3);
    // Moved items arrive unselected; otherwise the next "<<" would take them back along with the
    // ones chosen then.
    QVERIFY(sheet.List("ignore")->selectedItems().isEmpty());

    // Leaves out the middle one to show that a selection with a gap moves just its own items. They
    // go to the end of the list, not back to their old places.
    sheet.Select("ignore", {three[0], three[2]});
    sheet.Click("toProcess");
    QCOMPARE(sheet.Items("ignore"), (Names{sheet.Items("ignore").front(), three[1]}));
    const Names back = sheet.Items("process");
    QCOMPARE(Names(back.end() - 2, back.end()), (Names{three[0], three[2]}));
  }

  void TwoIgnoredEventsAreStoredInListOrderAndAnEmptyListAsEmptyText() {
    Sheet sheet(store_);
    // Selected in the reverse of the list's order on purpose: the stored text must follow the
    // list, not the order of selection.
    sheet.Select("process", {"LSEV_RECOVERY_END", "CMEV_STARTING"});
    sheet.Click("toIgnore");
    sheet.Press(QDialogButtonBox::Apply);
    QCOMPARE(store_.values.filterEventList, std::string("CMEV_STARTING;LSEV_RECOVERY_END"));

    sheet.Select("ignore", {"CMEV_STARTING", "LSEV_RECOVERY_END"});
    sheet.Click("toProcess");
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.values.filterEventList, std::string());
  }

  void OnlyTheOpenedPagesWriteTheirValues() {
    store_.values.dataCollectionFlag = 0;
    Sheet sheet(store_);
    // The report page has not been opened, so Apply must leave this 1 alone and not put back the 0
    // the sheet found when it was built.
    store_.values.dataCollectionFlag = 1;  // changed elsewhere while the sheet is open
    sheet.Click("warning");
    sheet.Press(QDialogButtonBox::Apply);
    QCOMPARE(store_.values.severityLevel, 2u);
    QCOMPARE(store_.values.dataCollectionFlag, 1u);

    sheet.ShowReportPage();
    // Checked shows that the page has the changed value; the click then clears it, and OK writes 0
    // because the page is now open.
    QVERIFY(sheet.Checked("allNodes"));
    sheet.Click("allNodes");
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.values.dataCollectionFlag, 0u);
  }

  void ASetLowByteShowsTheBoxCheckedAndIsWrittenAsOne() {
    // The low byte of 0x101 is 1, so the box is checked. OK on the opened page writes a plain 1
    // and the higher bits are lost.
    store_.values.dataCollectionFlag = 0x101;
    Sheet sheet(store_);
    sheet.ShowReportPage();
    QVERIFY(sheet.Checked("allNodes"));
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.values.dataCollectionFlag, 1u);
  }

  void ValuesThatCannotBeReadAreShownReadOnlyAndNeverWritten() {
    store_.readHr = com::E_ACCESSDENIED;
    Sheet sheet(store_);
    QVERIFY(sheet.sheet.ReadOnly());
    // The notice carries the failed read's result in hex; 80070005 is E_ACCESSDENIED.
    QVERIFY(sheet.sheet.findChild<QLabel*>("notice")->text().contains("80070005"));
    QVERIFY(!sheet.List("process")->isEnabled());
    QVERIFY(!sheet.sheet.findChild<QAbstractButton*>("allNodes")->isEnabled());
    // With nothing read there is nothing to ignore, so all names stand in the process list. OK
    // then closes the sheet without trying a write.
    QCOMPARE(sheet.Items("process").size(), kEventNameRows);
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.writes, 0);
    QVERIFY(!sheet.sheet.isVisible());
  }

  void AFailedWriteIsToldAndKeepsTheSheetOpen() {
    store_.writeHr = com::RPC_E_DISCONNECTED;
    Sheet sheet(store_);
    sheet.Click("informational");
    sheet.Press(QDialogButtonBox::Ok);
    QCOMPARE(store_.writes, 1);
    // Still the default 1 and not the 4 of the button clicked: the store refused the change, and
    // the sheet stays open so that the choice is not lost.
    QCOMPARE(store_.values.severityLevel, 1u);
    QVERIFY(sheet.sheet.isVisible());
    // The box is looked up as a child of the sheet after the click has returned, so it must not
    // block while it is shown.
    auto* box = sheet.sheet.findChild<QMessageBox*>();
    QVERIFY(box != nullptr);
    QVERIFY(box->text().contains("80010108"));
  }

 private:
  // A member, so it outlives the sheets, which are local to the tests.
  MemoryStore store_;
};

}  // namespace trayui

QTEST_MAIN(trayui::SheetTest)
#include "sheet_test.moc"
