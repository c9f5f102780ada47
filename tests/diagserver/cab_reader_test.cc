// The header reader on a cabinet written out by hand: every field it gives, and a refusal for
// every cut short copy and for foreign bytes.
#include "diagserver/cab/cab_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace harrowd {
namespace {

// A second cabinet of a set: previous and next names, one folder, two files (one continued from
// the previous cabinet), and one data record that the reader does not look at.
std::string HandWrittenCabinet() {
  const std::string header(
      "MSCF\0\0\0\0\x7b\0\0\0\0\0\0\0\x48\0\0\0\0\0\0\0\x03\x01\x01\0\x02\0"
      "\x03\0\x39\x30\x01\0",
      36);
  const std::string names("a_1.cab\0Disk1\0a_3.cab\0Disk3\0", 28);
  const std::string folder("\x6f\0\0\0\x01\0\x01\0", 8);
  const std::string file1("\x10\0\0\0\0\0\0\0\xfd\xff\x22\x58\x82\x18\x21\0big\0", 20);
  const std::string file2("\x05\0\0\0\x10\0\0\0\0\0\x22\x58\x82\x18\x22\0.h\0", 19);
  const std::string data("\0\0\0\0\x04\0\x05\0CK\x03\0", 12);
  return header + names + folder + file1 + file2 + data;
}

TEST(CabReader, ReadsEveryHeaderField) {
  const std::string bytes = HandWrittenCabinet();
  ASSERT_EQ(bytes.size(), 0x6fu + 12);
  CabinetHeaders headers;
  std::string why;
  ASSERT_TRUE(DecodeCabinetHeaders(bytes, &headers, &why)) << why;
  EXPECT_EQ(headers.header.cabinetSize, 0x7bu);
  EXPECT_EQ(headers.header.setId, 12345);
  EXPECT_EQ(headers.header.cabinetIndex, 1);
  EXPECT_EQ(headers.prevCabinet, "a_1.cab");
  EXPECT_EQ(headers.prevDisk, "Disk1");
  EXPECT_EQ(headers.nextCabinet, "a_3.cab");
  EXPECT_EQ(headers.nextDisk, "Disk3");
  ASSERT_EQ(headers.folders.size(), 1u);
  EXPECT_EQ(headers.folders[0].dataOffset, 0x6fu);
  EXPECT_EQ(headers.folders[0].blocks, 1);
  ASSERT_EQ(headers.files.size(), 2u);
  EXPECT_EQ(headers.files[0].name, "big");
  EXPECT_EQ(headers.files[0].fields.folder, cab::kFolderContinuedFromPrev);
  EXPECT_EQ(headers.files[0].fields.attribs, cab::kAttribArchive | cab::kAttribReadOnly);
  EXPECT_EQ(headers.files[1].name, ".h");
  EXPECT_EQ(headers.files[1].fields.size, 5u);
  EXPECT_EQ(headers.files[1].fields.folderOffset, 16u);
}

TEST(CabReader, RefusesEveryCutBeforeTheLastEntry) {
  const std::string bytes = HandWrittenCabinet();
  const size_t headersEnd = 0x6f;
  for (size_t cut = 0; cut < headersEnd; ++cut) {
    CabinetHeaders headers;
    std::string why;
    EXPECT_FALSE(DecodeCabinetHeaders(bytes.substr(0, cut), &headers, &why)) << cut;
    EXPECT_FALSE(why.empty());
  }
}

TEST(CabReader, RefusesForeignBytesAndOverlongNames) {
  std::string foreign = HandWrittenCabinet();
  foreign[0] = 'P';
  std::string longName = HandWrittenCabinet();
  longName.insert(36, std::string(300, 'x'));
  for (const std::string& bytes : {foreign, longName}) {
    CabinetHeaders headers;
    std::string why;
    EXPECT_FALSE(DecodeCabinetHeaders(bytes, &headers, &why));
  }
}

}  // namespace
}  // namespace harrowd
