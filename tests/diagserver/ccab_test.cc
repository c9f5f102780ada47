// The report's cabinet builder in a report directory of its own: what it packs, the names and
// headers of its cabinets, the backup of a cabinet of the same name and its restore on failure,
// and the trace lines of every path.
#include "diagserver/cab/ccab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diagserver/cab/cab_reader.h"
#include "platform/com/hresult.h"
#include "tests/diagserver/cab_check.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

using testsupport::FileBytes;
using testsupport::WriteBytes;

// The moment 2024-01-02 03:04:05, which appears as 20240102030405 in the cabinet names below;
// SetUp fixes the zone so that the two agree.
constexpr time_t k20240102030405 = 1704164645;  // UTC, the zone of these tests
const char kFirst[] = "Tech_Report_Sales_20240102030405_1.cab";
const char kSecond[] = "Tech_Report_Sales_20240102030405_2.cab";

class CCabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    m_dir = testsupport::TestMachineRoot() + "/AST/TechReport";
    // Removes the whole AST folder, so no cabinet or backup from an earlier test can change which
    // names are taken.
    std::filesystem::remove_all(testsupport::TestMachineRoot() + "/AST");
    std::filesystem::create_directories(m_dir);
  }

  // Runs one builder made at `created` and returns what it returned; its trace goes to m_trace.
  int32_t Generate(time_t created = k20240102030405) {
    // Cleared so that a second run in one test shows just its own lines.
    m_trace.clear();
    CCab cab(
        m_dir, "Sales", [this](const std::string& line) { m_trace.push_back(line); }, created);
    // The builder is destroyed on return, so a test looks at the folder after any cleanup. The
    // tests expect 1 for success, 0 for a failed cabinet and E_FAIL when there is nothing to pack.
    return cab.GenerateCabFiles();
  }

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) {
    WriteBytes(Path(name), bytes);
    return Path(name);
  }

  // Takes in folders and broken links as well as files, and sorts the names so that the order of
  // the directory does not matter.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  void ExpectExtracts(const std::string& cabinet, const std::vector<std::string>& sources) {
    // Skipping returns from this helper alone; the calling test carries on with the lines after
    // it.
    if (!testsupport::HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
    EXPECT_EQ(testsupport::ExtractedMismatch(Path(cabinet), sources,
                                             testsupport::TestMachineRoot() + "/extracted"),
              "");
  }

  std::string m_dir;
  std::vector<std::string> m_trace;
};

TEST_F(CCabTest, NamesCabinetsByTextTimeAndNumber) {
  const CCab cab(
      m_dir, "Sales", [](const std::string&) {}, k20240102030405);
  EXPECT_EQ(cab.CabinetName(1), kFirst);
  EXPECT_EQ(cab.CabinetName(12), "Tech_Report_Sales_20240102030405_12.cab");
  // The 600 characters must come through uncut. Just the name is built, so file name limits do not
  // matter.
  const std::string longText(600, 'n');
  const CCab longName(m_dir, longText, [](const std::string&) {}, k20240102030405);
  EXPECT_EQ(longName.CabinetName(1), "Tech_Report_" + longText + "_20240102030405_1.cab");
}

TEST_F(CCabTest, NothingToPackWritesNothing) {
  Write("old.cab", "cabinet");
  Write("old.cab.bak", "backup");
  Write("notes.log", "log");
  // A folder whose name ends in .txt must not count as a text file.
  std::filesystem::create_directories(Path("folder.txt"));
  const std::set<std::string> before = Names();
  EXPECT_EQ(Generate(), com::E_FAIL);
  EXPECT_EQ(m_trace, (std::vector<std::string>{
                         "GenerateCabFiles\n",
                         "CCab::GenerateCabFiles() exiting because no files to cabify.\n"}));
  EXPECT_EQ(Names(), before);
}

TEST_F(CCabTest, PacksTheTextFilesOnly) {
  const std::vector<std::string> texts = {Write("OldEvents.txt", testsupport::LogText(90000, 1)),
                                          Write("Events.txt", testsupport::LogText(5000, 2)),
                                          Write("SHOUT.TXT", "upper case\n")};
  Write("old.cab", "cabinet");
  Write("Events.txt.bak", "backup");
  std::filesystem::create_directories(Path("folder.txt"));
  EXPECT_EQ(Generate(), 1);
  // No cabinet has this name yet, so the lookup is traced; 2 is the value of ENOENT on Linux.
  EXPECT_EQ(m_trace,
            (std::vector<std::string>{"GenerateCabFiles\n", "Check if cab file exist 2\n"}));
  CabinetHeaders headers;
  std::string why;
  ASSERT_TRUE(ReadCabinetHeaders(Path(kFirst), &headers, &why)) << why;
  EXPECT_EQ(headers.header.setId, 12345);
  EXPECT_EQ(headers.files.size(), texts.size());
  ExpectExtracts(kFirst, texts);
  if (testsupport::HaveProgram("gcab")) {
    EXPECT_EQ(
        testsupport::GcabMismatch(Path(kFirst), texts, testsupport::TestMachineRoot() + "/gcab"),
        "");
  }
}

TEST_F(CCabTest, MoreThanOneCabinetOfDataGoesOnInASecondWithTheSameTime) {
  // 1600000 random bytes cannot fit under the limit of 1440000, so a second cabinet is certain.
  const std::vector<std::string> texts = {Write("Dump.txt", testsupport::RandomBytes(1600000, 3)),
                                          Write("Events.txt", testsupport::LogText(20000, 4))};
  EXPECT_EQ(Generate(), 1);
  CabinetHeaders first;
  CabinetHeaders second;
  std::string why;
  ASSERT_TRUE(ReadCabinetHeaders(Path(kFirst), &first, &why)) << why;
  ASSERT_TRUE(ReadCabinetHeaders(Path(kSecond), &second, &why)) << why;
  EXPECT_LE(first.header.cabinetSize, 1440000u);
  EXPECT_EQ(first.nextCabinet, kSecond);
  EXPECT_EQ(first.nextDisk, "Disk2");
  EXPECT_EQ(second.prevCabinet, kFirst);
  EXPECT_EQ(second.prevDisk, "Disk1");
  EXPECT_EQ(second.header.setId, 12345);
  ExpectExtracts(kFirst, texts);
}

TEST_F(CCabTest, ASecondReportInTheSameSecondBacksUpTheFirstCabinet) {
  Write("Events.txt", "first report\n");
  ASSERT_EQ(Generate(), 1);
  // Read before the second run, which reuses the creation time and so the same cabinet name.
  const std::string firstCabinet = FileBytes(Path(kFirst));
  const std::string events = Write("Events.txt", "second report, longer\n");
  EXPECT_EQ(Generate(), 1);
  // The lookup line is absent because a cabinet of that name was found this time.
  EXPECT_EQ(m_trace, std::vector<std::string>{"GenerateCabFiles\n"});
  EXPECT_EQ(FileBytes(Path(std::string(kFirst) + ".bak")), firstCabinet);
  EXPECT_NE(FileBytes(Path(kFirst)), firstCabinet);
  ExpectExtracts(kFirst, {events});
}

// A report killed while it packed: whatever it left under the report's names goes at the next
// run, which then packs as always; every other file stays.
TEST_F(CCabTest, ARunFirstRemovesWhatAnUnfinishedReportLeft) {
  constexpr time_t kEarlier = k20240102030405 - 3600;
  Write("Dump.txt", testsupport::RandomBytes(1600000, 6));
  ASSERT_EQ(Generate(kEarlier), 1);
  const std::string partial = "Tech_Report_Sales_20240102020405_1.cab";
  ASSERT_TRUE(std::filesystem::remove(Path("Dump.txt")));
  ASSERT_TRUE(std::filesystem::remove(Path("Tech_Report_Sales_20240102020405_2.cab")));
  const std::string temporary = "Tech_Report_Sales_20240102020406_1.cab.Qw3rty";
  const std::string backup = "Tech_Report_Sales_20240102020407_1.cab.bak";
  Write(temporary, "half a cabinet");
  Write(backup, "a first cabinet moved aside");
  Write("notes.cab", "kept");
  Write("Tech_Report_Other_20240102020405_1.cab.Qw3rty", "kept");
  const std::string events = Write("Events.txt", "report\n");
  EXPECT_EQ(Generate(), 1);
  EXPECT_EQ(m_trace,
            (std::vector<std::string>{
                "GenerateCabFiles\n", "Removed " + partial + ", not part of a whole cabinet set\n",
                "Removed " + temporary + ", not part of a whole cabinet set\n",
                "Removed " + backup + ", not part of a whole cabinet set\n",
                "Check if cab file exist 2\n"}));
  EXPECT_EQ(Names(),
            (std::set<std::string>{"Events.txt", "notes.cab",
                                   "Tech_Report_Other_20240102020405_1.cab.Qw3rty", kFirst}));
  ExpectExtracts(kFirst, {events});
}

// A second report in the same second, killed after it moved the first one's cabinet aside: the
// rest of the first set and the backup go too, since the set is no longer whole.
TEST_F(CCabTest, AReportKilledAfterItsBackupLeavesNothingThatTheNextOneKeeps) {
  Write("Dump.txt", testsupport::RandomBytes(1600000, 7));
  Write("Events.txt", "first report\n");
  ASSERT_EQ(Generate(), 1);
  ASSERT_TRUE(std::filesystem::exists(Path(kSecond)));
  ASSERT_TRUE(std::filesystem::remove(Path("Dump.txt")));
  std::filesystem::rename(Path(kFirst), Path(std::string(kFirst) + ".bak"));
  Write(std::string(kFirst) + ".Zz0000", "half a cabinet");
  const std::string events = Write("Events.txt", "second report\n");
  EXPECT_EQ(Generate(), 1);
  const auto removed = [](const std::string& name) {
    return "Removed " + name + ", not part of a whole cabinet set\n";
  };
  EXPECT_EQ(m_trace,
            (std::vector<std::string>{
                "GenerateCabFiles\n", removed(std::string(kFirst) + ".Zz0000"), removed(kSecond),
                removed(std::string(kFirst) + ".bak"), "Check if cab file exist 2\n"}));
  EXPECT_EQ(Names(), (std::set<std::string>{"Events.txt", kFirst}));
  ExpectExtracts(kFirst, {events});
}

TEST_F(CCabTest, AFileThatCannotBeOpenedPutsTheBackupBack) {
  Write("Events.txt", "first report\n");
  ASSERT_EQ(Generate(), 1);
  const std::string firstCabinet = FileBytes(Path(kFirst));
  // Larger than one cabinet, so the failed run may already have completed some; the name check at
  // the end shows that none stays.
  Write("Big.txt", testsupport::RandomBytes(1600000, 5));
  // A link to a missing file is listed with the text files but fails to open, even for root, which
  // removing permissions would not ensure.
  ASSERT_EQ(::symlink("gone", Path("broken.txt").c_str()), 0);
  EXPECT_EQ(Generate(), 0);
  EXPECT_EQ(m_trace,
            (std::vector<std::string>{
                "GenerateCabFiles\n",
                "FCIAddFile(," + Path("broken.txt") +
                    ",) failed: code 1 [Failure opening file to be stored in cabinet]\n"}));
  EXPECT_EQ(FileBytes(Path(kFirst)), firstCabinet);
  // Neither a .bak nor a second cabinet may remain: the backup has gone back to its old name and
  // the new set is removed.
  EXPECT_EQ(Names(), (std::set<std::string>{"Big.txt", "Events.txt", "broken.txt", kFirst}));
}

TEST_F(CCabTest, ACabinetThatCannotBeWrittenFailsTheFlush) {
  Write("Events.txt", "report\n");
  // A folder blocks the cabinet's name, so packing works and the failure comes when the cabinet is
  // written.
  std::filesystem::create_directories(Path(kFirst));
  EXPECT_EQ(Generate(), 0);
  // Here the lookup gives 21, the value of EISDIR on Linux, and the run still goes on to the
  // flush, which reports the failure.
  EXPECT_EQ(m_trace, (std::vector<std::string>{
                         "GenerateCabFiles\n", "Check if cab file exist 21\n",
                         "FCIAddFile() failed: code 6 [Could not create cabinet file]\n"}));
  // The blocking folder stays where it was, with no backup or temporary file beside it.
  EXPECT_EQ(Names(), (std::set<std::string>{"Events.txt", kFirst}));
}

}  // namespace
}  // namespace harrowd
