// The fixed records of the cabinet format against bytes written out by hand, and the data block
// checksum against values worked out by hand.
#include "diagserver/cab/cab_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace harrowd::cab {
namespace {

// Takes ints so that character literals and numbers above 127 can stand in one list; each value
// must fit a byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  return std::vector<uint8_t>(values.begin(), values.end());
}

// Fields wider than a byte are stored low byte first: 12345 is 0x3039 and appears as 0x39, 0x30.
// The two flags together make 3. The bytes 3, 1 ahead of the folder count come from EncodeHeader,
// not from a field set here.
TEST(CabFormat, HeaderBytes) {
  HeaderFields header;
  header.cabinetSize = 0x01020304;
  header.filesOffset = 0x2c;
  header.folders = 1;
  header.files = 2;
  header.flags = kFlagPrevCabinet | kFlagNextCabinet;
  header.setId = 12345;
  header.cabinetIndex = 1;
  uint8_t out[HeaderLayout::kSize];
  EncodeHeader(header, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof out),
            Bytes({'M', 'S', 'C', 'F', 0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0,    0,    0x2c, 0,
                   0,   0,   0,   0,   0, 0, 3, 1, 1, 0, 2, 0, 3, 0, 0x39, 0x30, 1,    0}));
  const HeaderFields back = DecodeHeader(out);
  EXPECT_EQ(back.cabinetSize, header.cabinetSize);
  EXPECT_EQ(back.filesOffset, header.filesOffset);
  EXPECT_EQ(back.flags, header.flags);
  EXPECT_EQ(back.setId, header.setId);
  EXPECT_EQ(back.cabinetIndex, header.cabinetIndex);
}

// 70000 is 0x11170, hence 0x70, 0x11, 1, 0; the offset 32768 is 0x8000, hence 0, 0x80, 0, 0. The
// stamps 0x5822 and 0x1882 are 2024-01-02 and 03:04:04.
TEST(CabFormat, FolderAndFileBytes) {
  uint8_t folder[FolderLayout::kSize];
  EncodeFolder({0x00012345, 7, kCompressMszip}, folder);
  EXPECT_EQ(std::vector<uint8_t>(folder, folder + sizeof folder),
            Bytes({0x45, 0x23, 0x01, 0, 7, 0, 1, 0}));
  uint8_t file[FileLayout::kFixedSize];
  EncodeFile({70000, 32768, kFolderContinuedToNext, 0x5822, 0x1882, kAttribArchive}, file);
  EXPECT_EQ(std::vector<uint8_t>(file, file + sizeof file),
            Bytes({0x70, 0x11, 1, 0, 0, 0x80, 0, 0, 0xfe, 0xff, 0x22, 0x58, 0x82, 0x18, 0x20, 0}));
  const FileFields back = DecodeFile(file);
  EXPECT_EQ(back.size, 70000u);
  EXPECT_EQ(back.folder, kFolderContinuedToNext);
  EXPECT_EQ(back.date, 0x5822);
}

TEST(CabFormat, DataChecksumFoldsWordsThenTheOddBytesHighFirst) {
  struct Sum {
    std::string bytes;
    uint16_t compressed;
    uint16_t uncompressed;
    uint32_t checksum;
  };
  // The two sizes are folded in as one word, uncompressed in the high half. For ABCDEFG the first
  // word is 0x44434241 and the odd bytes make 0x00454647, together 0x44060406; XOR with the sizes,
  // 0x00090007, gives 0x440f0401.
  const Sum kSums[] = {
      {"", 0, 0, 0},
      {"", 4, 0, 0x00000004},
      {"A", 1, 0, 0x00000041 ^ 0x0001},
      {"AB", 2, 2, 0x00004142 ^ 0x00020002},
      {"ABCD", 4, 4, 0x44434241 ^ 0x00040004},
      {"ABCDEFG", 7, 9, 0x440f0401},
  };
  for (const Sum& s : kSums) {
    const std::span<const uint8_t> block(reinterpret_cast<const uint8_t*>(s.bytes.data()),
                                         s.bytes.size());
    EXPECT_EQ(DataChecksum(block, s.compressed, s.uncompressed), s.checksum) << s.bytes;
  }
}

}  // namespace
}  // namespace harrowd::cab
