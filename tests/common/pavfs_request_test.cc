// The driver's request block on both sides: the bytes of each request written out by hand, every
// cut and bad field refused by the driver's side, and the answers read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/pavfs_request.h"

namespace {

// Keeps zero bytes, which a C string would end at. The range is not checked, so callers first make
// sure that the block is long enough.
std::string Text(const std::vector<std::byte>& bytes, size_t from, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes.data()) + from, size);
}

// 34 bytes are a two-byte length and 16 UTF-16 characters for the file set; 520 bytes are 260
// characters for the root. The offsets follow from that: 0x34 is 52, and 0x56 is 52 + 34.
TEST(PavfsRequestTest, TheBlocksAreLaidOutAsTheDriverReadsThem) {
  const std::vector<std::byte> query = BuildQueryDrive('P');
  ASSERT_EQ(query.size(), 52u + 34u + 520u);
  EXPECT_EQ(Text(query, 0, 24), std::string("\x00\x01\x00\x00" "\x08\x00\x00\x00" "\x00\x00\x00\x00"
                                            "P\x00\x00\x00" "\x34\x00\x00\x00" "\x56\x00\x00\x00", 24));

  std::vector<std::byte> bypass;
  ASSERT_TRUE(BuildBypassFileSecurity("Tarvo System/x", true, &bypass));
  // The path has 14 characters of two bytes each and no terminator. Its length field holds 0x0E,
  // so it counts characters, not bytes.
  ASSERT_EQ(bypass.size(), 52u + 28u);
  EXPECT_EQ(Text(bypass, 0, 24), std::string("\x00\x01\x00\x00" "\x17\x00\x00\x00" "\x00\x00\x00\x00"
                                             "\x34\x00\x00\x00" "\x0E\x00\x00\x00" "\x01\x00\x00\x00", 24));
  // The literal is split because "\x00a" would be read as one hex escape.
  EXPECT_EQ(Text(bypass, 52, 4), std::string("T\x00" "a\x00", 4));
}

TEST(PavfsRequestTest, TheDriverReadsWhatTheCallerBuilt) {
  PavfsRequest request;
  ASSERT_TRUE(ParsePavfsRequest(BuildQueryDrive('Q'), &request));
  EXPECT_EQ(request.function, PAVFS_API_QUERY_DRIVE);
  EXPECT_EQ(request.letter, 'Q');

  std::vector<std::byte> bypass;
  // Each accented letter is two bytes in UTF-8 but one UTF-16 unit in the block, so this fails if
  // either side mixes up the two lengths.
  ASSERT_TRUE(BuildBypassFileSecurity("Tarvo System/\xC3\xA9t\xC3\xA9", false, &bypass));
  ASSERT_TRUE(ParsePavfsRequest(bypass, &request));
  EXPECT_EQ(request.function, PAVFS_API_BYPASS_FILE_SECURITY_W);
  EXPECT_EQ(request.path, "Tarvo System/\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(request.bypass);
}

// Each prefix of a good block is refused, down to the empty one, so the parser has to check the
// size before it reads a field.
TEST(PavfsRequestTest, EveryCutAndEveryBadFieldIsRefused) {
  std::vector<std::byte> bypass;
  ASSERT_TRUE(BuildBypassFileSecurity("Tarvo System", true, &bypass));
  for (const std::vector<std::byte>& whole : {BuildQueryDrive('P'), bypass}) {
    for (size_t size = 0; size < whole.size(); ++size) {
      PavfsRequest request;
      EXPECT_FALSE(ParsePavfsRequest(std::span(whole).first(size), &request)) << size;
    }
  }
  // Every entry changes one byte of a block that is otherwise good, so the refusal can come from
  // that field alone. The path length 0x0D, for example, claims 13 characters where "Tarvo System"
  // has 12, and would read past the end.
  const struct {
    const char* what;
    size_t at;
    uint8_t value;
    bool query;
  } cases[] = {
      {"version", 1, 2, true},           {"function", 4, 9, true},
      {"file set offset", 16, 0x35, true}, {"root offset", 20, 0x57, true},
      {"path offset", 12, 0x36, false},  {"path length", 16, 0x0D, false},
      {"bypass flag", 20, 2, false},
  };
  for (const auto& c : cases) {
    std::vector<std::byte> block = c.query ? BuildQueryDrive('P') : bypass;
    block[c.at] = std::byte{c.value};
    PavfsRequest request;
    EXPECT_FALSE(ParsePavfsRequest(block, &request)) << c.what;
  }
  // The first character becomes the unit 0xD800, and the "a" after it is no low surrogate.
  std::vector<std::byte> odd = bypass;
  odd[52] = std::byte{0x00};
  odd[53] = std::byte{0xD8};  // an unpaired surrogate
  PavfsRequest request;
  EXPECT_FALSE(ParsePavfsRequest(odd, &request)) << "a path that is no text";
}

TEST(PavfsRequestTest, AnAnsweredQueryGivesTheFileSetAndRoot) {
  std::vector<std::byte> block = BuildQueryDrive('P');
  ASSERT_TRUE(WriteQueryDriveAnswer(block, "TREVEL_P", "/srv/root/drives/P"));
  EXPECT_EQ(AnsweredStatus(block), 0u);
  // This length counts bytes, unlike the one in the bypass request: 8 characters give 0x10.
  EXPECT_EQ(Text(block, 52, 4), std::string("\x10\x00" "T\x00", 4));
  std::string fileSet, root;
  ASSERT_TRUE(ReadQueryDriveAnswer(block, &fileSet, &root));
  EXPECT_EQ(fileSet, "TREVEL_P");
  EXPECT_EQ(root, "/srv/root/drives/P");

  // Both limits are passed by one: 17 characters where 16 fit, and 260 plus a terminator where 260
  // fit. A refused answer must leave the block as it was.
  std::vector<std::byte> untouched = BuildQueryDrive('P');
  EXPECT_FALSE(WriteQueryDriveAnswer(untouched, std::string(17, 'N'), "/r")) << "a name longer than 16";
  EXPECT_FALSE(WriteQueryDriveAnswer(untouched, "N", std::string(260, 'r'))) << "a root without room for its end";
  EXPECT_EQ(untouched, BuildQueryDrive('P'));

  std::vector<std::byte> lying = block;
  lying[52] = std::byte{0x22};  // a byte length beyond 16 characters
  EXPECT_FALSE(ReadQueryDriveAnswer(lying, &fileSet, &root));
  WriteAnswerStatus(block, kPavfsNotMounted);
  EXPECT_EQ(AnsweredStatus(block), kPavfsNotMounted);
  EXPECT_TRUE(PavfsFailed(kPavfsNotMounted));
  // A status other than zero need not be a failure, so callers should ask PavfsFailed instead of
  // comparing with 0.
  EXPECT_FALSE(PavfsFailed(0x6666001B));
}

}  // namespace
