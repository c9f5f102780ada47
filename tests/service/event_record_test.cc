// Event records built byte for byte: checked against records written out by hand.
#include "service/event_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/eventlog_record.h"
#include "service/events.h"

namespace {

// Takes ints because std::byte has no implicit conversion from numbers or characters; this way the
// tables below can mix both. Each value must fit in one byte, since the cast drops the rest.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (int v : values) bytes.push_back(static_cast<std::byte>(v));
  return bytes;
}

TEST(BuildEventRecord, NoStringsNoData) {
  const EventRecordInput input{.source = "Vortan", .computer = "NODE1", .category = 1,
                               .eventId = CMEV_SHUTDOWN, .timeGenerated = 0x5F5E1000};
  // The fixed part is 56 bytes. Source and computer with their closing zeros add 7 and 6, which
  // makes 69, or 0x45: both the string and the data offset point there although neither part has
  // content. Three bytes of padding lead to 72, and the repeated length brings the total to 76, or
  // 0x4C.
  const std::vector<std::byte> expected = Bytes({
      0x4C, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0x00, 0x10, 0x5E, 0x5F,  // length .. generated
      0, 0, 0, 0,  0x6A, 0x00, 0x04, 0x40,                               // written, event id
      4, 0,  0, 0,  1, 0,  0, 0,                                         // type, strings, category
      0, 0, 0, 0,  0x45, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,             // closing, string offset
      0, 0, 0, 0,  0x45, 0, 0, 0,                                        // data length, offset
      'V', 'o', 'r', 't', 'a', 'n', 0,  'N', 'O', 'D', 'E', '1', 0,      // source, computer
      0, 0, 0,                                                           // pad to 72
      0x4C, 0, 0, 0});                                                   // length again
  const std::vector<std::byte> record = BuildEventRecord(input);
  EXPECT_EQ(record, expected);
  EXPECT_EQ(record.size(), 56u + 7 + 6 + 3 + 4);
}

TEST(BuildEventRecord, StringsMissingStringsAndData) {
  // A null pointer must be written as an empty string and still be counted. If it were skipped,
  // "c" would move from third to second place and fill the wrong insert of the message.
  const char* const strings[] = {"ab", nullptr, "c"};
  const std::vector<std::byte> data = Bytes({1, 2, 3});
  const EventRecordInput input{.source = "Vortan", .computer = "N", .category = 1,
                               .eventId = CMEV_JOINFAIL, .timeGenerated = 1,
                               .strings = strings, .data = data};
  // Here the strings start at 56 + 7 + 2 = 65 (0x41) and take 3 + 1 + 2 bytes, so the data starts
  // at 71 (0x47). It ends at 74, is padded to 76, and the closing length makes 80 (0x50).
  const std::vector<std::byte> expected = Bytes({
      0x50, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  1, 0, 0, 0,
      0, 0, 0, 0,  0x89, 0x00, 0x04, 0xC0,
      1, 0,  3, 0,  1, 0,  0, 0,                                         // error, 3 strings
      0, 0, 0, 0,  0x41, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,
      3, 0, 0, 0,  0x47, 0, 0, 0,
      'V', 'o', 'r', 't', 'a', 'n', 0,  'N', 0,
      'a', 'b', 0,  0,  'c', 0,                                          // "ab", "", "c"
      1, 2, 3,  0, 0,                                                    // data, pad to 76
      0x50, 0, 0, 0});
  EXPECT_EQ(BuildEventRecord(input), expected);
}

TEST(BuildEventRecord, LongNamesAreCutAndTheRecordParsesBack) {
  const std::string source(40, 'S');
  const std::string computer(20, 'C');
  const char* const strings[] = {"one", "two"};
  const std::vector<std::byte> data = Bytes({9, 8, 7, 6, 5});
  const EventRecordInput input{.source = source, .computer = computer, .category = 7,
                               .eventId = CMEV_NOENGINE, .timeGenerated = 42,
                               .strings = strings, .data = data};
  const std::vector<std::byte> record = BuildEventRecord(input);
  // With the names cut to 31 and 15 characters the parts are 56 + 32 + 16 + 8 + 5 = 117 bytes,
  // padded to 120, plus 4 for the closing length: 124.
  EXPECT_EQ(record.size() % 4, 0u);
  // The view holds string_views, which own no text, so the record stays in a local for as long as
  // the view is read.
  platform::EventRecordView view;
  ASSERT_EQ(platform::ParseEventRecord(record, &view), 0u);
  EXPECT_EQ(view.source, std::string(31, 'S'));
  EXPECT_EQ(view.computer, std::string(15, 'C'));
  EXPECT_EQ(view.strings, (std::vector<std::string_view>{"one", "two"}));
  EXPECT_EQ(std::vector<std::byte>(view.data.begin(), view.data.end()), data);
  EXPECT_EQ(view.header.eventType, platform::kEventTypeWarning);
  EXPECT_EQ(view.header.eventCategory, 7);
  EXPECT_EQ(view.header.timeGenerated, 42u);
}

TEST(EventTypeOf, BySeverity) {
  struct Case {
    uint32_t id;
    // The top two bits of the id decide: 0 and 1 both give type 4 (information), 2 gives 2
    // (warning) and 3 gives 1 (error).
    uint16_t type;
  } cases[] = {{0x00040064, 4}, {0x40040064, 4}, {0x8004006C, 2}, {0xC004006B, 1}};
  for (const Case& c : cases) EXPECT_EQ(EventTypeOf(c.id), c.type) << c.id;
}

}  // namespace
