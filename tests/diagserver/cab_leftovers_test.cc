// What a report that did not finish leaves in the report directory, made with the real writer and
// then cut the ways a killed server cuts it: temporaries, sets short of cabinets at either end, a
// cabinet cut short, a backup without its cabinet, cabinets past a set's last one. Whole sets,
// their backups and every name the reports do not make stay.
#include "diagserver/cab/cab_leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diagserver/cab/cab_writer.h"
#include "tests/diagserver/cab_check.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

const char kPrefix[] = "Tech_Report_Sales_";

class CabLeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::TestMachineRoot() + "/leftovers";
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }

  static std::string Name(const std::string& time, int number) {
    return kPrefix + time + "_" + std::to_string(number) + ".cab";
  }

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  // Writes a whole set of `cabinets` cabinets of at most 80000 bytes named after `time`.
  void WholeSet(const std::string& time, int cabinets) {
    const std::string source = testsupport::TestMachineRoot() + "/leftovers-source.bin";
    testsupport::WriteBytes(source, testsupport::RandomBytes(78000 * (cabinets - 1) + 10000, 7));
    CabParams params;
    params.directory = m_dir;
    params.maxCabinetSize = 80000;
    params.cabinetName = [time](int n) { return Name(time, n); };
    params.diskName = [](int n) { return "Disk" + std::to_string(n); };
    std::unique_ptr<CabWriter> writer;
    ASSERT_TRUE(MakeCabWriter(params, &writer).ok());
    ASSERT_TRUE(writer->AddFile(source, "source.bin").ok());
    ASSERT_TRUE(writer->Finish().ok());
    ASSERT_EQ(writer->Cabinets().size(), static_cast<size_t>(cabinets));
  }

  void Touch(const std::string& name) { testsupport::WriteBytes(Path(name), "leftover"); }
  void Delete(const std::string& name) { ASSERT_TRUE(std::filesystem::remove(Path(name))); }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::vector<std::string> Remove() const { return RemoveCabinetLeftovers(m_dir, kPrefix); }

  std::string m_dir;
};

TEST_F(CabLeftoversTest, KeepsWholeSetsTheirBackupsAndNamesThatReportsDoNotMake) {
  WholeSet("20240102030401", 1);
  std::filesystem::copy_file(Path(Name("20240102030401", 1)),
                             Path(Name("20240102030401", 1) + ".bak"));
  WholeSet("20240102030402", 4);
  for (const char* other :
       {"Events.txt", "notes.cab", "Tech_Report_Other_20240102030403_1.cab",
        "Tech_Report_Sales_2024010203040_1.cab", "Tech_Report_Sales_20240102030403_01.cab",
        "Tech_Report_Sales_20240102030403_1.cab.tmp", "Tech_Report_Sales_20240102030403_2.cab.bak",
        "Tech_Report_Sales_20240102030403_1.cab.AbC12-",
        "Tech_Report_Sales_20240102030403_1.CAB"}) {
    Touch(other);
  }
  std::filesystem::create_directories(Path("Tech_Report_Sales_20240102030404_1.cab"));
  std::filesystem::create_symlink("Events.txt", Path("Tech_Report_Sales_20240102030404_2.cab"));
  const std::set<std::string> before = Names();
  EXPECT_EQ(Remove(), std::vector<std::string>{});
  EXPECT_EQ(Names(), before);
}

// One set per time stamp, each left as a kill at a different moment leaves it.
TEST_F(CabLeftoversTest, RemovesTemporariesAndSetsThatAreNotWhole) {
  WholeSet("20240102030401", 2);  // a whole set stays throughout
  const std::set<std::string> kept = Names();
  // Killed while it wrote: the cabinets so far under temporary names.
  Touch(Name("20240102030402", 2) + ".Xy9abc");
  Touch(Name("20240102030402", 1) + ".AbC123");
  // Killed while a writer that renamed each cabinet at once wrote the third of four.
  WholeSet("20240102030403", 4);
  Delete(Name("20240102030403", 3));
  Delete(Name("20240102030403", 4));
  // Killed while the set took its final names, the first one still to come.
  WholeSet("20240102030404", 4);
  Delete(Name("20240102030404", 1));
  // A cabinet cut short under its final name.
  WholeSet("20240102030405", 3);
  std::filesystem::resize_file(Path(Name("20240102030405", 2)), 40000);
  // A second report in the same second, killed after it moved the first one's cabinet aside.
  WholeSet("20240102030406", 2);
  std::filesystem::rename(Path(Name("20240102030406", 1)),
                          Path(Name("20240102030406", 1) + ".bak"));
  // A second report in the same second that made fewer cabinets than the first one.
  WholeSet("20240102030407", 3);
  WholeSet("20240102030407", 1);

  EXPECT_EQ(Remove(), (std::vector<std::string>{
                          Name("20240102030402", 1) + ".AbC123",
                          Name("20240102030402", 2) + ".Xy9abc",
                          Name("20240102030403", 1),
                          Name("20240102030403", 2),
                          Name("20240102030404", 2),
                          Name("20240102030404", 3),
                          Name("20240102030404", 4),
                          Name("20240102030405", 1),
                          Name("20240102030405", 2),
                          Name("20240102030405", 3),
                          Name("20240102030406", 2),
                          Name("20240102030406", 1) + ".bak",
                          Name("20240102030407", 2),
                          Name("20240102030407", 3),
                      }));
  std::set<std::string> expected = kept;
  expected.insert(Name("20240102030407", 1));
  EXPECT_EQ(Names(), expected);
  if (testsupport::HaveProgram("cabextract")) {
    for (const std::string& first : {Name("20240102030401", 1), Name("20240102030407", 1)}) {
      EXPECT_EQ(testsupport::RunCommand({"cabextract", "-t", Path(first)}).status, 0) << first;
    }
  }
}

}  // namespace
}  // namespace harrowd
