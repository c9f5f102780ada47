// Message catalogues: parsing, lookup in order, and the standard search for installed ones.
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/syscall.h"

namespace {

using platform::MessageCatalog;

// Input shared by the parsing and loading tests. It mixes CRLF and LF line ends, hex and decimal
// ids, and extra keyword lines that must not end up in a text. The two MessageId lines in a row,
// 17 and 0xE0002746, share the text that follows; 0x10 is 16, so 17 does not repeat it.
constexpr char kGood[] =
    ";a comment before the first block\r\n"
    "MessageId=0x10\r\n"
    "SymbolicName=FIRST\r\n"
    "Language=English\r\n"
    "First line of %1.\r\n"
    "Second line.\r\n"
    ".\r\n"
    "\n"
    "MessageId=17\n"
    "MessageId=0xE0002746\n"
    "severity=Error\n"
    "Shared by two ids.\n"
    ".\n"
    "MessageId=0xFFFFFFFF\n"
    ".\n";

TEST(MessageCatalog, ParsesBlocksWithTheirIds) {
  MessageCatalog catalog;
  ASSERT_EQ(catalog.Parse(kGood), platform::kErrorSuccess);
  // Three blocks give four entries, because the size counts ids and the middle block has two.
  EXPECT_EQ(catalog.Size(), 4u);
  ASSERT_NE(catalog.Find(0x10), nullptr);
  // The CRLF between the lines becomes a plain newline and the one before the closing dot is
  // dropped. The %1 stays, since inserts are filled in by FormatCatalogMessage and not by Parse.
  EXPECT_EQ(*catalog.Find(0x10), "First line of %1.\nSecond line.");
  ASSERT_NE(catalog.Find(17), nullptr);
  EXPECT_EQ(*catalog.Find(17), "Shared by two ids.");
  EXPECT_EQ(*catalog.Find(0xE0002746), "Shared by two ids.");
  // A block without text lines yields an empty string, which differs from the null returned for an
  // unknown id.
  ASSERT_NE(catalog.Find(0xFFFFFFFF), nullptr);
  EXPECT_EQ(*catalog.Find(0xFFFFFFFF), "");
  EXPECT_EQ(catalog.Find(0x12), nullptr);
}

TEST(MessageCatalog, RejectsMalformedTextAtItsLine) {
  struct Case {
    const char* text;
    size_t line;
  } cases[] = {
      {"MessageId=1\ntext without end\n", 3},
      {"MessageId=1\na\n.\nMessageId=0x1\nb\n.\n", 4},
      {"MessageId=2\nMessageId=2\nx\n.\n", 2},
      {"MessageId=zz\nx\n.\n", 1},
      {"MessageId=\nx\n.\n", 1},
      {"MessageId=0x100000000\nx\n.\n", 1},
      {"MessageId=-1\nx\n.\n", 1},
      {"MessageId=1\nx\n.\nstray text\n", 4},
      {"SymbolicName=X\nMessageId=1\nx\n.\n", 1},
  };
  for (const Case& c : cases) {
    MessageCatalog catalog;
    size_t line = 0;
    EXPECT_EQ(catalog.Parse(c.text, &line), platform::kErrorInvalidData) << c.text;
    EXPECT_EQ(line, c.line) << c.text;
    // Nothing is kept from a failed parse, even where a complete block came before the bad line,
    // as in the stray text case.
    EXPECT_EQ(catalog.Size(), 0u) << c.text;
  }
}

TEST(MessageCatalog, LoadsFilesAndReportsMissingOnes) {
  const std::string path = testing::TempDir() + "/messages_test.mc";
  std::ofstream(path) << kGood;
  MessageCatalog catalog;
  EXPECT_EQ(catalog.Load(path), platform::kErrorSuccess);
  EXPECT_EQ(catalog.Size(), 4u);
  EXPECT_EQ(catalog.Load(path + ".absent"), platform::kErrorFileNotFound);
  std::filesystem::remove(path);
}

TEST(FormatCatalogMessage, FirstCatalogThatHasTheIdWins) {
  MessageCatalog first;
  MessageCatalog second;
  ASSERT_EQ(first.Parse("MessageId=1\nfirst %1\n.\n"), 0u);
  ASSERT_EQ(second.Parse("MessageId=1\nsecond\n.\nMessageId=2\nonly second %1\n.\n"), 0u);
  // The null entry at the front must be skipped, so a caller can pass a catalogue it does not
  // have.
  const MessageCatalog* const order[] = {nullptr, &first, &second};
  const std::string_view inserts[] = {"X"};
  std::string out;
  EXPECT_EQ(platform::FormatCatalogMessage(order, 1, inserts, {}, &out), 0u);
  EXPECT_EQ(out, "first X");
  EXPECT_EQ(platform::FormatCatalogMessage(order, 2, inserts, {}, &out), 0u);
  EXPECT_EQ(out, "only second X");
  EXPECT_EQ(platform::FormatCatalogMessage(order, 3, inserts, {}, &out),
            platform::kErrorMessageNotFound);
  // A failed lookup clears the output, which still held the text of the call before.
  EXPECT_EQ(out, "");
}

TEST(FindCatalogFile, FindsTheBuildTreeCatalogues) {
  for (const char* name : {"quell.mc", "system.mc", "vortan_events.mc"}) {
    const std::string path = platform::FindCatalogFile(name);
    // Just the end of the path is compared, since the folders before it depend on where the build
    // tree lies.
    EXPECT_TRUE(path.ends_with(std::string("/share/trevel/") + name)) << path;
    MessageCatalog catalog;
    EXPECT_EQ(catalog.Load(path), platform::kErrorSuccess) << path;
  }
  // A catalogue that is not found gives an empty path.
  EXPECT_EQ(platform::FindCatalogFile("no_such_catalogue.mc"), "");
}

}  // namespace
