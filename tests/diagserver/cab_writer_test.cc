// The cabinet writer against the independent readers: every set it writes passes cabextract -t
// from its first cabinet and gives back the files byte for byte; single cabinets pass gcab -t
// (which reads no set that spans cabinets); sets that span cabinets chain their names and disks
// and take their final names only when whole; the set is the same bytes on one thread as on
// several; failures leave no cabinet behind.
#include "diagserver/cab/cab_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagserver/cab/cab_format.h"
#include "diagserver/cab/cab_reader.h"
#include "tests/diagserver/cab_check.h"
#include "tests/support/machine_root.h"

namespace harrowd {
namespace {

using testsupport::ExtractedMismatch;
using testsupport::FileBytes;

// Random bytes do not shrink, so their size alone sets a lower bound on the number of cabinets;
// log text does shrink, so its blocks come out much smaller than their input.
enum class Content { kLog, kRandom };

struct SourceFile {
  // Borrowed, not copied: the characters must live as long as the case that holds them, which for
  // kCases is the whole run.
  const char* name;
  size_t size;
  Content content;
};

struct WriterCase {
  const char* what;
  std::vector<SourceFile> files;
  uint32_t maxCabinetSize;
  size_t minCabinets;  // the set has at least this many cabinets
};

// Sixteen files of 3000 to 23999 bytes, every third one a log: index 0 gives 3000 bytes, index 1
// gives 10919, index 3 gives 5757. The last file alone, 200000 bytes that do not shrink, needs
// more than two cabinets of 80000, which backs the minimum of 3 in kCases.
std::vector<SourceFile> ManyFiles() {
  std::vector<SourceFile> files;
  static const char* const kNames[] = {"a00", "a01", "a02", "a03", "a04", "a05", "a06", "a07",
                                       "a08", "a09", "a10", "a11", "a12", "a13", "a14", "a15"};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    files.push_back(
        {kNames[i], 3000 + (i * 7919) % 21000, i % 3 ? Content::kRandom : Content::kLog});
  }
  files.push_back({"tail.bin", 200000, Content::kRandom});
  return files;
}

// Small log files, as a report folder holds, whose entries come near every cabinet end.
std::vector<SourceFile> SmallLogs() {
  // Static because the entries below keep c_str() pointers into these strings; a plain local would
  // leave kCases with dangling names once this function returned.
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 240; ++i) names.push_back("log" + std::to_string(i) + ".txt");
    return names;
  }();
  std::vector<SourceFile> files;
  // The sizes run unevenly from 0 to 8999: index 0 is an empty file, index 1 has 7919 bytes and
  // index 2 has 6838.
  for (size_t i = 0; i < kNames.size(); ++i)
    files.push_back({kNames[i].c_str(), (i * 7919) % 9000, Content::kLog});
  return files;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriterCase; a failing case is then shown by its description.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.what; }

// A data block holds at most 32768 uncompressed bytes, so sizes of 32768 and 32769 lie on either
// side of a second block. The limit of 80000 forces small sources across cabinets: 300000 random
// bytes divided by 80000 is 3.75, hence at least 4. Empty files stand between others because they
// take up a file entry but no data.
const WriterCase kCases[] = {
    {"an empty file", {{"empty.txt", 0, Content::kLog}}, 1440000, 1},
    {"one byte", {{"one.txt", 1, Content::kLog}}, 1440000, 1},
    {"exactly one block", {{"block.bin", 32768, Content::kRandom}}, 1440000, 1},
    {"one block and a byte", {{"block1.bin", 32769, Content::kRandom}}, 1440000, 1},
    {"incompressible", {{"random.bin", 500000, Content::kRandom}}, 1440000, 1},
    {"several files",
     {{"events.txt", 150000, Content::kLog},
      {"empty.txt", 0, Content::kLog},
      {"one.txt", 1, Content::kLog},
      {"random.bin", 40000, Content::kRandom},
      {".hidden.txt", 9000, Content::kLog}},
     1440000,
     1},
    {"names beyond ASCII", {{"r\xC3\xA9sum\xC3\xA9.txt", 9000, Content::kLog}, {"\xE6\x97\xA5.log", 10, Content::kLog}},
     1440000, 1},
    {"a file larger than a cabinet", {{"big.bin", 300000, Content::kRandom}}, 80000, 4},
    {"files before, across and after cabinet ends",
     {{"events.txt", 1300000, Content::kLog},
      {"empty.txt", 0, Content::kLog},
      {"one.txt", 1, Content::kLog},
      {"big.bin", 300000, Content::kRandom},
      {"block.bin", 32768, Content::kRandom},
      {"after.txt", 70000, Content::kLog}},
     80000,
     5},
    {"many files across cabinet ends", ManyFiles(), 80000, 3},
    {"blocks ending at file ends across cabinet ends",
     {{"empty.txt", 0, Content::kLog},
      {"block.bin", 32768, Content::kRandom},
      {"block1.bin", 32769, Content::kRandom},
      {"empty2.txt", 0, Content::kLog},
      {"events.txt", 400000, Content::kLog},
      {"block2.txt", 32768, Content::kLog},
      {"empty3.txt", 0, Content::kLog}},
     80000,
     2},
    {"small logs across cabinet ends", SmallLogs(), 80000, 3},
};

// Also the base of the failure and names fixtures below. Their tests use TEST_F and have no
// parameter, so nothing in this class may call GetParam.
class CabWriterTest : public ::testing::TestWithParam<WriterCase> {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can count on both cabextract
    // and the folders made below.
    if (!testsupport::HaveProgram("cabextract")) GTEST_SKIP() << "cabextract is not installed";
    m_dir = testsupport::TestMachineRoot() + "/writer";
    // The tests share this folder, so what the one before left must go first, or the file counts
    // would be wrong.
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir + "/out");
  }

  // Paths come back in the order of `files`, so the same index gives a path and the name to store
  // it under. Each file gets the next seed: contents differ between files, which lets a mix-up of
  // two files show, yet repeat from run to run.
  std::vector<std::string> WriteSources(const std::vector<SourceFile>& files) {
    std::vector<std::string> paths;
    unsigned seed = 1;
    for (const SourceFile& f : files) {
      paths.push_back(m_dir + "/" + f.name);
      testsupport::WriteBytes(paths.back(), f.content == Content::kLog
                                                ? testsupport::LogText(f.size, seed++)
                                                : testsupport::RandomBytes(f.size, seed++));
    }
    return paths;
  }

  // Cabinets go to out/, apart from the sources in m_dir, so that FilesIn counts nothing but what
  // the writer made. The names start at 1, and ExpectChained spells out the same names, disks and
  // set id, so a change here needs one there.
  CabParams Params(uint32_t maxCabinetSize) const {
    CabParams params;
    params.directory = m_dir + "/out";
    params.maxCabinetSize = maxCabinetSize;
    params.setId = 12345;
    params.cabinetName = [](int n) { return "set_" + std::to_string(n) + ".cab"; };
    params.diskName = [](int n) { return "Disk" + std::to_string(n); };
    return params;
  }

  // Two threads, which take over only after the set's first eight blocks: those are compressed
  // on the caller's thread and placed as the next ones are handed in, so the cabinets that hold
  // them are written when AddFile returns.
  CabParams FewBlocksInFlight(uint32_t maxCabinetSize) const {
    CabParams params = Params(maxCabinetSize);
    params.threads = 2;
    return params;
  }

  // Folders do not count, so the tests that put a folder in the way of set_1.cab can still expect
  // 0 files.
  size_t FilesIn(const std::string& dir) const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      count += !entry.is_directory();
    return count;
  }

  std::string m_dir;
};

// The headers chain the set: cabinet k names k-1 and k+1 on disks k-1 and k+1, carries its index
// and the set id, and stays within the maximum size.
void ExpectChained(const std::vector<CabinetWritten>& cabinets, uint32_t maxSize) {
  // k starts at 0 but names start at 1, so cabinet k is itself set_(k+1).cab. For k = 1 the
  // previous name is set_1.cab, the next one is set_3.cab, and the index in the header is 1. The
  // first cabinet must have no previous name and the last one no next name.
  for (size_t k = 0; k < cabinets.size(); ++k) {
    CabinetHeaders headers;
    std::string why;
    ASSERT_TRUE(ReadCabinetHeaders(cabinets[k].path, &headers, &why)) << why;
    EXPECT_LE(cabinets[k].size, maxSize);
    EXPECT_EQ(headers.header.cabinetSize, cabinets[k].size);
    EXPECT_EQ(headers.header.cabinetIndex, k);
    EXPECT_EQ(headers.header.setId, 12345);
    const std::string prev = k > 0 ? "set_" + std::to_string(k) + ".cab" : "";
    const std::string next = k + 1 < cabinets.size() ? "set_" + std::to_string(k + 2) + ".cab" : "";
    EXPECT_EQ(headers.prevCabinet, prev);
    EXPECT_EQ(headers.prevDisk, k > 0 ? "Disk" + std::to_string(k) : "");
    EXPECT_EQ(headers.nextCabinet, next);
    EXPECT_EQ(headers.nextDisk, next.empty() ? "" : "Disk" + std::to_string(k + 2));
  }
}

// Goes from sources through the writer to cabextract and back to a comparison with the sources.
// The count of files in out/ is taken twice: after Finish, to find temporaries, and after the
// writer is gone, to find cabinets removed by mistake.
TEST_P(CabWriterTest, IndependentReadersGetTheFilesBack) {
  const WriterCase& c = GetParam();
  const std::vector<std::string> sources = WriteSources(c.files);
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(Params(c.maxCabinetSize), &writer).ok());
  for (size_t i = 0; i < sources.size(); ++i) {
    const CabStatus status = writer->AddFile(sources[i], c.files[i].name);
    ASSERT_TRUE(status.ok()) << static_cast<int>(status.error) << " errno " << status.err;
  }
  ASSERT_TRUE(writer->Finish().ok());
  // A copy, since the list is still needed after writer.reset() below.
  const std::vector<CabinetWritten> cabinets = writer->Cabinets();
  // Has to stop the test on failure: front() below needs at least one cabinet.
  ASSERT_GE(cabinets.size(), c.minCabinets);
  EXPECT_EQ(FilesIn(m_dir + "/out"), cabinets.size()) << "a temporary file was left";
  ExpectChained(cabinets, c.maxCabinetSize);
  EXPECT_EQ(ExtractedMismatch(cabinets.front().path, sources, m_dir + "/extracted"), "");
  if (cabinets.size() == 1 && testsupport::HaveProgram("gcab")) {
    EXPECT_EQ(testsupport::GcabMismatch(cabinets[0].path, sources, m_dir + "/gcab"), "");
  }
  // Destroying a writer whose set failed leaves no cabinets, as the failure tests check; after a
  // good Finish the same step must leave the set alone.
  writer.reset();
  EXPECT_EQ(FilesIn(m_dir + "/out"), cabinets.size()) << "a finished set was removed";
}

// The blocks are compressed on as many threads as asked, and the set is the same bytes for any
// number of them; each passes the readers.
TEST_P(CabWriterTest, TheSameCabinetsWhateverTheThreads) {
  const WriterCase& c = GetParam();
  const std::vector<std::string> sources = WriteSources(c.files);
  std::vector<std::string> first;
  // One thread comes first because its set is the one that the other two are compared with.
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    CabParams params = Params(c.maxCabinetSize);
    params.threads = threads;
    // A folder for each thread count, since the cabinets have the same names in all three rounds.
    params.directory = m_dir + "/out" + std::to_string(threads);
    std::filesystem::create_directories(params.directory);
    std::unique_ptr<CabWriter> writer;
    ASSERT_TRUE(MakeCabWriter(params, &writer).ok());
    for (size_t i = 0; i < sources.size(); ++i)
      ASSERT_TRUE(writer->AddFile(sources[i], c.files[i].name).ok());
    ASSERT_TRUE(writer->Finish().ok());
    std::vector<std::string> set;
    for (const CabinetWritten& cabinet : writer->Cabinets()) set.push_back(FileBytes(cabinet.path));
    if (first.empty()) first = set;
    EXPECT_EQ(set.size(), first.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing whole cabinets, as EXPECT_EQ on
    // the vectors would.
    EXPECT_TRUE(set == first) << "the set differs from the one written on one thread";
    EXPECT_EQ(ExtractedMismatch(writer->Cabinets().front().path, sources, m_dir + "/extracted"),
              "");
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, CabWriterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriterCase>& param) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so the rest is dropped: "one block and a byte"
                           // becomes "oneblockandabyte". Descriptions must still differ after
                           // that, because the names have to be unique.
                           std::string name;
                           for (const char* p = param.param.what; *p; ++p) {
                             // isalnum is undefined for negative values, which a plain char may
                             // hold, hence the cast.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// Failures: the code and errno the writer gives, and no cabinet left behind, even those of the
// set that were already complete.
class CabWriterFailureTest : public CabWriterTest {};

// The source fills ten blocks, nine of 32768 bytes and one of 5088. The first eight hold 262144
// bytes that do not shrink, more than three cabinets of 80000, so complete cabinets already exist
// when the missing file is added. That makes the final count of 0 a test of removing finished
// cabinets too.
TEST_F(CabWriterFailureTest, MissingSourceFailsToOpenAndLeavesNothing) {
  const std::vector<std::string> sources = WriteSources({{"big.bin", 300000, Content::kRandom}});
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(FewBlocksInFlight(80000), &writer).ok());
  ASSERT_TRUE(writer->AddFile(sources[0], "big.bin").ok());
  ASSERT_GE(writer->Cabinets().size(), 2u);
  const CabStatus status = writer->AddFile(m_dir + "/missing.txt", "missing.txt");
  EXPECT_EQ(status.error, CabError::kOpenFile);
  EXPECT_EQ(status.err, ENOENT);
  EXPECT_EQ(writer->Finish().error, CabError::kOpenFile) << "a failed writer goes on failing";
  // The count comes after the writer is destroyed, so the test allows the removal to happen as
  // late as that.
  writer.reset();
  EXPECT_EQ(FilesIn(m_dir + "/out"), 0u);
}

// On Linux a folder can be opened for reading, so a successful open is not enough to tell a file;
// the writer must still report kOpenFile.
TEST_F(CabWriterFailureTest, FolderSourceFailsToOpen) {
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(Params(1440000), &writer).ok());
  EXPECT_EQ(writer->AddFile(m_dir, "writer").error, CabError::kOpenFile);
}

// Neither making the writer nor adding a file reports the missing folder: a source of 1000 bytes
// stays within one block, and the error first shows in Finish.
TEST_F(CabWriterFailureTest, MissingCabinetFolderFailsToCreateTheCabinet) {
  const std::vector<std::string> sources = WriteSources({{"events.txt", 1000, Content::kLog}});
  CabParams params = Params(1440000);
  params.directory = m_dir + "/no/such/folder";
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(params, &writer).ok());
  ASSERT_TRUE(writer->AddFile(sources[0], "events.txt").ok());
  const CabStatus status = writer->Finish();
  EXPECT_EQ(status.error, CabError::kCabFile);
  EXPECT_EQ(status.err, ENOENT);
}

// A file cannot be renamed over a folder, so the set fails as it takes its final name. The count
// is made with the writer still alive: Finish itself has to clear the temporary file.
TEST_F(CabWriterFailureTest, CabinetNameTakenByAFolderFailsAndLeavesNoTemporaryFile) {
  const std::vector<std::string> sources = WriteSources({{"events.txt", 1000, Content::kLog}});
  std::filesystem::create_directories(m_dir + "/out/set_1.cab");
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(Params(1440000), &writer).ok());
  ASSERT_TRUE(writer->AddFile(sources[0], "events.txt").ok());
  EXPECT_EQ(writer->Finish().error, CabError::kCabFile);
  EXPECT_EQ(FilesIn(m_dir + "/out"), 0u);
}

// Names: no cabinet of a set is found under its final name before the whole set is written, so
// that a writer killed midway leaves no set that a reader would open and find short.
class CabWriterNamesTest : public CabWriterTest {
 protected:
  // The files of out/ named exactly as cabinets of the set.
  size_t FinalNamesIn() const {
    // Only names that end in .cab count; one with anything after that, as a temporary may have,
    // does not.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir + "/out")) {
      const std::string name = entry.path().filename().string();
      count += name.starts_with("set_") && name.ends_with(".cab");
    }
    return count;
  }
};

TEST_F(CabWriterNamesTest, ASetTakesItsFinalNamesOnlyWhenItIsWhole) {
  const std::vector<std::string> sources = WriteSources({{"big.bin", 300000, Content::kRandom}});
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(FewBlocksInFlight(80000), &writer).ok());
  // Each cabinet completed so far must be on disk, but under some other name. FilesIn matches
  // Cabinets() both here and after Finish, so the files are renamed, with no copies left beside
  // them.
  ASSERT_TRUE(writer->AddFile(sources[0], "big.bin").ok());
  ASSERT_GE(writer->Cabinets().size(), 2u);
  EXPECT_EQ(FilesIn(m_dir + "/out"), writer->Cabinets().size());
  EXPECT_EQ(FinalNamesIn(), 0u) << "a cabinet of an unfinished set is under its final name";
  ASSERT_TRUE(writer->Finish().ok());
  EXPECT_EQ(FinalNamesIn(), writer->Cabinets().size());
  EXPECT_EQ(FilesIn(m_dir + "/out"), writer->Cabinets().size());
  EXPECT_EQ(ExtractedMismatch(writer->Cabinets().front().path, sources, m_dir + "/extracted"), "");
}

// The first cabinet takes its name last; when it cannot, the later ones that had theirs go too.
TEST_F(CabWriterNamesTest, AFirstNameTakenByAFolderFailsTheSetAndLeavesNoCabinet) {
  // 300000 random bytes need at least four cabinets, so there are later ones to take back when
  // set_1.cab cannot be had.
  const std::vector<std::string> sources = WriteSources({{"big.bin", 300000, Content::kRandom}});
  std::filesystem::create_directories(m_dir + "/out/set_1.cab");
  std::unique_ptr<CabWriter> writer;
  ASSERT_TRUE(MakeCabWriter(Params(80000), &writer).ok());
  ASSERT_TRUE(writer->AddFile(sources[0], "big.bin").ok());
  EXPECT_EQ(writer->Finish().error, CabError::kCabFile);
  writer.reset();
  EXPECT_EQ(FilesIn(m_dir + "/out"), 0u);
}

// Each row spoils one setting and keeps the rest at usable values, so the error can be put down to
// that setting. A bad size or thread count gives kCabFile; a bad level or memLevel gives
// kBadCompressType.
TEST(CabWriterParams, RefusesWhatItCannotWrite) {
  struct Bad {
    uint32_t maxSize;
    int level;
    int memLevel;
    CabError error;
    // The default lets the rows that test another setting leave the thread count out.
    int threads = 0;
  };
  for (const Bad& bad : {Bad{kMinCabinetSize - 1, 4, 8, CabError::kCabFile},
                         Bad{kMinCabinetSize, 0, 8, CabError::kBadCompressType},
                         Bad{kMinCabinetSize, 10, 8, CabError::kBadCompressType},
                         Bad{kMinCabinetSize, 4, 0, CabError::kBadCompressType},
                         Bad{kMinCabinetSize, 4, 10, CabError::kBadCompressType},
                         Bad{kMinCabinetSize, 4, 8, CabError::kCabFile, -1},
                         Bad{kMinCabinetSize, 4, 8, CabError::kCabFile, kMaxCabThreads + 1}}) {
    CabParams params;
    params.maxCabinetSize = bad.maxSize;
    params.level = bad.level;
    params.memLevel = bad.memLevel;
    params.threads = bad.threads;
    // Both callbacks are set, so a refusal cannot come from a missing one.
    params.cabinetName = [](int) { return std::string("x.cab"); };
    params.diskName = [](int) { return std::string("Disk"); };
    std::unique_ptr<CabWriter> writer;
    EXPECT_EQ(MakeCabWriter(params, &writer).error, bad.error) << bad.maxSize << " " << bad.level;
    // On a refusal the caller's pointer must stay null, so no half-made writer can be used.
    EXPECT_EQ(writer, nullptr);
  }
}

// Codes 0 to 8 have texts of their own; 9 and -1, one past either end, must get the fallback and
// not read outside the table.
TEST(CabErrorText, NamesEveryCodeOfTheTable) {
  const std::pair<int, const char*> kTexts[] = {
      {0, "No error"},
      {1, "Failure opening file to be stored in cabinet"},
      {2, "Failure reading file to be stored in cabinet"},
      {3, "Insufficient memory in FCI"},
      {4, "Could not create a temporary file"},
      {5, "Unknown compression type"},
      {6, "Could not create cabinet file"},
      {7, "Client requested abort"},
      {8, "Failure compressing data"},
      {9, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& [code, text] : kTexts) EXPECT_STREQ(CabErrorText(code), text) << code;
}

// Dates and times in UTC here, so that the expected stamps do not depend on the host's zone.
class CabStampTest : public ::testing::Test {
 protected:
  // tzset makes the C library take up the new TZ before any local time is worked out. The setting
  // lasts for the rest of the process.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(CabStampTest, DosStampsOfLocalTime) {
  struct Stamp {
    time_t when;
    uint16_t date;
    uint16_t time;
  };
  // A date packs years since 1980, month and day into 7, 4 and 5 bits; a time packs hours, minutes
  // and half seconds into 5, 6 and 5. For 03:04:05 the seconds field is 5 / 2 = 2, so the odd
  // second is lost, and 59 becomes 29. The year 2024 is stored as 44. A time before 1980 cannot be
  // stored and is raised to 1980-01-01 00:00:00.
  const Stamp kStamps[] = {
      {1704164645, (44 << 9) | (1 << 5) | 2, (3 << 11) | (4 << 5) | 2},  // 2024-01-02 03:04:05
      {315532800, (0 << 9) | (1 << 5) | 1, 0},                           // 1980-01-01 00:00:00
      {0, (0 << 9) | (1 << 5) | 1, 0},                                   // 1970: before DOS time
      {4102444799, (119 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},  // 2099-12-31 23:59:59
  };
  for (const Stamp& s : kStamps) {
    const DosStamp stamp = DosStampOf(s.when);
    EXPECT_EQ(stamp.date, s.date) << s.when;
    EXPECT_EQ(stamp.time, s.time) << s.when;
  }
}

TEST(CabAttributes, LinuxModesAndNames) {
  struct Attr {
    mode_t mode;
    const char* name;
    uint16_t attribs;
  };
  // A mode with no write bit gives read-only, a leading dot gives hidden, and a name with bytes
  // beyond ASCII gives the UTF flag; the archive bit is set in every row. These add up, as ".both"
  // shows with all but the UTF flag, and the execute bits of 0755 change nothing.
  const Attr kAttrs[] = {
      {0644, "events.txt", cab::kAttribArchive},
      {0444, "events.txt", cab::kAttribArchive | cab::kAttribReadOnly},
      {0755, "run.sh", cab::kAttribArchive},
      {0600, ".hidden", cab::kAttribArchive | cab::kAttribHidden},
      {0400, ".both", cab::kAttribArchive | cab::kAttribHidden | cab::kAttribReadOnly},
      {0644, "r\xC3\xA9sum\xC3\xA9.txt", cab::kAttribArchive | cab::kAttribNameIsUtf},
      {0600, ".\xC3\xA9t\xC3\xA9", cab::kAttribArchive | cab::kAttribHidden | cab::kAttribNameIsUtf},
  };
  for (const Attr& a : kAttrs) {
    // Zeroed, so that the type and mode set next are the only things in it that can affect the
    // result.
    struct stat st {};
    st.st_mode = S_IFREG | a.mode;
    EXPECT_EQ(CabAttributesOf(st, a.name), a.attribs) << std::oct << a.mode << " " << a.name;
  }
}

}  // namespace
}  // namespace harrowd
