// The element values: every type's valid and invalid value lengths through DConmanMsg's getters,
// the address and node facts encodings against bytes written out by hand, and the facts that
// have no encoding.
#include "wire/values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/wire/hex.h"
#include "tests/wire/sample_messages.h"
#include "wire/protocol.h"

namespace {

using testmsg::Hex;

// One tag for values of all types: the getters are judged by the type asked for, not by a type
// tied to the tag.
constexpr uint16_t kAnyTag = 0x77;

// A received message holding one element with `tag` and `value`.
DConmanMsg OneElement(uint16_t tag, const std::vector<uint8_t>& value) {
  // The message type and the null sender do not matter, since the truncation removes what Transmit
  // wrote after the header.
  DConmanMsg built = DConmanMsg::Transmit(0xFFFF, CMMSG_JOIN, DClid::Null(), 0);
  built.TruncateAt(ELEM_VERSION);  // just the header, then the element under test
  built.AppendBytes(tag, value);
  const std::span<const uint8_t> bytes = built.Finish();
  DConmanMsg msg = DConmanMsg::Receive(0xFFFF);
  std::copy(bytes.begin(), bytes.end(), msg.ReceiveBuffer().begin());
  // Holds for malformed values too: validation accepts the message, and a bad value shows up later
  // in the getter.
  EXPECT_TRUE(msg.ValidateReceivedMessage(bytes.size()));
  return msg;
}

std::vector<uint8_t> ElementBytes(const std::span<const uint8_t> message) {
  return {message.begin() + 4, message.end()};  // after the message header
}

enum class Type { kU16, kU32, kString, kClid, kClids, kCloudId, kAddress, kFacts };

// Reads the element as the given type and reports just whether that worked; the values read are
// dropped, so the variables need no initial value.
bool ReadAs(Type type, DConmanMsg* msg) {
  uint16_t u16;
  uint32_t u32;
  std::string text;
  DClid clid;
  DClidList clids;
  DCloudId id;
  DNetAddr address;
  DNodeFacts facts;
  // Without a default label, compilers can warn when a new Type has no case; the return below
  // covers values outside the enumeration.
  switch (type) {
    case Type::kU16: return msg->GetU16(true, kAnyTag, &u16);
    case Type::kU32: return msg->GetU32(true, kAnyTag, &u32);
    case Type::kString: return msg->GetString(true, kAnyTag, 100, &text);
    case Type::kClid: return msg->GetClid(true, kAnyTag, &clid);
    case Type::kClids: return msg->GetClids(true, kAnyTag, &clids);
    case Type::kCloudId: return msg->GetCloudId(true, kAnyTag, &id);
    case Type::kAddress: return msg->GetAddress(true, kAnyTag, &address);
    case Type::kFacts: return msg->GetFacts(true, kAnyTag, &facts);
  }
  return false;
}

struct LengthCase {
  Type type;
  // Hex digits for Hex(); spaces are for reading.
  const char* value;
  bool valid;
};

// The facts of SampleFacts(), as written by hand.
const char kSampleFactsValue[] =
    "05 00 00 00"                // identifier 0.5
    "34 12 00 a0 c9 11 22 33"    // permanent identifier
    "01"                         // anchor
    "29 00 00 00"                // directory instance 41
    "0c 00"                      // type NT server
    "05 80"                      // 5 votes and the anchor mark
    "02 00 06 00 1c be 0a 01 02 03"  // internet family, 6 bytes: port 7358, 10.1.2.3
    "06 00 50 00 43 00 31 00";   // name PC1

// Fixed-size types accept one length, identifier lists any multiple of 4 including 0, and strings
// whole UTF-16 units with paired surrogates. An address must hold exactly as many data bytes as
// its length field says, at most 14: 0e passes and 0f fails although all 15 bytes are there. Facts
// have one valid case here; their bad values are in kBadFacts.
const LengthCase kLengthCases[] = {
    {Type::kU16, "03 01", true},
    {Type::kU16, "", false},
    {Type::kU16, "03", false},
    {Type::kU16, "03 01 00", false},
    {Type::kU32, "07 00 00 00", true},
    {Type::kU32, "07 00 00", false},
    {Type::kU32, "07 00 00 00 00", false},
    {Type::kString, "", true},
    {Type::kString, "53 00", true},
    {Type::kString, "53", false},                // half a code unit
    {Type::kString, "53 00 61", false},
    {Type::kString, "3d d8 00 de", true},        // a surrogate pair
    {Type::kString, "3d d8", false},             // high surrogate at the end
    {Type::kString, "3d d8 41 00", false},       // high surrogate, then no low one
    {Type::kString, "00 de 41 00", false},       // low surrogate alone
    {Type::kClid, "05 00 00 00", true},
    {Type::kClid, "", false},
    {Type::kClid, "05 00 00", false},
    {Type::kClid, "05 00 00 00 00", false},
    {Type::kClids, "", true},
    {Type::kClids, "05 00 00 00", true},
    {Type::kClids, "05 00 00 00 01 00 00 00", true},
    {Type::kClids, "05 00", false},
    {Type::kClids, "05 00 00 00 01 00", false},
    {Type::kCloudId, "01 02 03 04 05 06 07 08", true},
    {Type::kCloudId, "01 02 03 04 05 06 07", false},
    {Type::kCloudId, "01 02 03 04 05 06 07 08 09", false},
    {Type::kAddress, "02 00 06 00 1c be 0a 01 02 03", true},
    {Type::kAddress, "02 00 00 00", true},       // no data bytes
    {Type::kAddress, "02 00 0e 00 1c be 0a 01 02 03 00 00 00 00 00 00 00 00", true},
    {Type::kAddress, "02 00 0f 00 1c be 0a 01 02 03 00 00 00 00 00 00 00 00 00", false},
    {Type::kAddress, "02 00 06 00 1c be 0a 01 02", false},        // data cut short
    {Type::kAddress, "02 00 06 00 1c be 0a 01 02 03 04", false},  // a byte too many
    {Type::kAddress, "02 00 06", false},
    {Type::kAddress, "", false},
    {Type::kFacts, kSampleFactsValue, true},
};

TEST(ElementValues, LengthsPerType) {
  for (const LengthCase& c : kLengthCases) {
    SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " value " << c.value);
    DConmanMsg msg = OneElement(kAnyTag, Hex(c.value));
    EXPECT_EQ(ReadAs(c.type, &msg), c.valid);
    EXPECT_EQ(msg.Status(), kMsgOk);  // a bad value fails the read, never the message
  }
}

TEST(ElementValues, IdentifierListAppendsInOrder) {
  DConmanMsg msg = OneElement(ELEM_CLID_LIST, Hex("00 00 00 00  05 00 00 00  00 00 00 40"));
  DClidList list;
  // An entry from before the read shows that GetClids adds to the list instead of replacing it: 1
  // + 3 = 4.
  list.Append(DClid::FromValue(9));
  ASSERT_TRUE(msg.GetClids(true, ELEM_CLID_LIST, &list));
  ASSERT_EQ(list.Size(), 4u);
  EXPECT_EQ(list[0], DClid::FromValue(9));
  EXPECT_EQ(list[1], DClid::FromValue(0));
  EXPECT_EQ(list[2], DClid::FromValue(5));
  EXPECT_TRUE(list[3].IsNull());  // bit 30 set: not a valid identifier
}

TEST(ElementValues, InvalidIdentifierBytesReadAsNull) {
  DConmanMsg msg = OneElement(ELEM_SENDER, Hex("00 00 00 40"));
  // Starts as a valid identifier, so the null below must come from the read. The read itself
  // succeeds, which means a caller has to test for null separately.
  DClid clid = DClid::FromValue(1);
  ASSERT_TRUE(msg.GetClid(true, ELEM_SENDER, &clid));
  EXPECT_TRUE(clid.IsNull());
}

// Pins the byte order: 0x01020304 is written as 04 03 02 01, and a null identifier as four ff
// bytes. The address element's length is 0a = 10: 2 for the family, 2 for the length and 6 of
// data.
TEST(ElementValues, EncodedBytes) {
  DConmanMsg msg = DConmanMsg::Transmit(128, CMMSG_JOIN, DClid::Null(), 0);
  msg.TruncateAt(ELEM_VERSION);
  DClidList list;
  list.Append(DClid::FromValue(0x01020304));
  list.Append(DClid::Null());
  ASSERT_TRUE(msg.AppendClids(ELEM_TARGETS, list));
  ASSERT_TRUE(msg.AppendCloudId(ELEM_CLOUD_ID, DCloudId(0x1122334455667788)));
  ASSERT_TRUE(msg.AppendAddress(ELEM_ADDRESS, DNetAddr::Inet(6, {10, 1, 2, 3}, 7358)));
  ASSERT_TRUE(msg.AppendClid(ELEM_TARGET_CLID, DClid::FromValue(5)));
  EXPECT_EQ(ElementBytes(msg.Finish()),
            Hex("12 00 08 00 04 03 02 01 ff ff ff ff"
                "21 00 08 00 88 77 66 55 44 33 22 11"
                "0e 00 0a 00 02 00 06 00 1c be 0a 01 02 03"  // family before length
                "09 00 04 00 05 00 00 00"));
}

TEST(ElementValues, AddressLongerThanItsElementIsRefused) {
  // In memory the length comes before the family, the reverse of the encoded order. A length of 15
  // is one more than the 14 data bytes an element may hold.
  AddrForm form{};
  form[0] = 15;  // length
  form[2] = 2;   // family
  DConmanMsg msg = DConmanMsg::Transmit(128, CMMSG_CHANGE_ADDRESS, DClid::Null(), 0);
  EXPECT_FALSE(msg.AppendAddress(ELEM_ADDRESS, DNetAddr(form)));
  // A failed append leaves its reason in the message status, whereas a failed read leaves the
  // status at kMsgOk.
  EXPECT_EQ(msg.Status(), kMsgBadValue);
}

TEST(ElementValues, AddressReadBack) {
  DConmanMsg msg = OneElement(ELEM_ADDRESS, Hex("02 00 06 00 1c be 0a 01 02 03"));
  DNetAddr address;
  ASSERT_TRUE(msg.GetAddress(true, ELEM_ADDRESS, &address));
  EXPECT_EQ(address.ToText(), "10.1.2.3:7358");
  // The 6 counts 2 bytes of port and 4 of host address; family and length field are not included.
  EXPECT_EQ(address.Length(), 6);
}

// ---- Node facts ----

void ExpectSameFacts(const DNodeFacts& a, const DNodeFacts& b) {
  // Compares field by field, so a field added to DNodeFacts needs a line here or the round-trip
  // tests will not notice its loss. EXPECT lets one run report all differing fields.
  EXPECT_EQ(a.IsAnchor(), b.IsAnchor());
  EXPECT_EQ(a.Clid(), b.Clid());
  EXPECT_EQ(a.PermaClid(), b.PermaClid());
  EXPECT_EQ(a.NetAddr().Form(), b.NetAddr().Form());
  EXPECT_EQ(a.NodeName(), b.NodeName());
  EXPECT_EQ(a.DbInstance(), b.DbInstance());
  EXPECT_EQ(a.Type(), b.Type());
  EXPECT_EQ(a.Votes(), b.Votes());
}

// Of the 39 bytes, 27 are fixed: identifier 4, permanent identifier 8, anchor 1, instance 4, type
// 2, votes 2, address family 2, address length 2 and name length 2. The address data and the name
// "PC1" add 6 each.
TEST(NodeFactsValue, EncodedByteForByte) {
  DConmanMsg msg = DConmanMsg::Transmit(128, CMMSG_NODE_ADDED, DClid::Null(), 0);
  msg.TruncateAt(ELEM_VERSION);
  ASSERT_TRUE(msg.AppendFacts(ELEM_NODE_FACTS, testmsg::SampleFacts()));
  EXPECT_EQ(ElementBytes(msg.Finish()),
            Hex(std::string("08 00 27 00") + kSampleFactsValue));  // 39 = 27 + 6 + 6
}

TEST(NodeFactsValue, ReadBackReplacesEveryField) {
  DConmanMsg msg = OneElement(ELEM_NODE_FACTS, Hex(kSampleFactsValue));
  DNodeFacts facts;
  facts.SetNodeName("OLDNAME");
  ASSERT_TRUE(msg.GetFacts(true, ELEM_NODE_FACTS, &facts));
  ExpectSameFacts(facts, testmsg::SampleFacts());
  // The encoded votes are 0x8005; the count comes back without the anchor mark.
  EXPECT_EQ(facts.VoteCount(), 5u);
}

TEST(NodeFactsValue, NonZeroAnchorByteIsAnAnchor) {
  std::vector<uint8_t> value = Hex(kSampleFactsValue);
  // The anchor byte follows the two identifiers, 4 + 8 bytes, and any value but 0 counts as true.
  value[messaging::kFactsAnchorAt] = 2;
  DConmanMsg msg = OneElement(ELEM_NODE_FACTS, value);
  DNodeFacts facts;
  ASSERT_TRUE(msg.GetFacts(true, ELEM_NODE_FACTS, &facts));
  EXPECT_TRUE(facts.IsAnchor());
}

TEST(NodeFactsValue, RoundTripWithoutAddressAndWithAWideName) {
  DNodeFacts facts;
  facts.SetClid(DClid::FromValue(63));
  facts.SetNodeName("\xC3\x84RGER-\xF0\x9F\x98\x80");  // ÄRGER-😀: 11 bytes, 8 code units
  facts.SetType(NODE_TYPE_WIN95);
  DConmanMsg built = DConmanMsg::Transmit(128, CMMSG_NODE_CHANGED, DClid::Null(), 0);
  // The message keeps its leading elements this time, so the getter has to find the facts behind
  // them by tag.
  ASSERT_TRUE(built.AppendFacts(ELEM_NODE_FACTS, facts));
  const std::span<const uint8_t> bytes = built.Finish();
  DConmanMsg msg = DConmanMsg::Receive(128);
  std::copy(bytes.begin(), bytes.end(), msg.ReceiveBuffer().begin());
  ASSERT_TRUE(msg.ValidateReceivedMessage(bytes.size()));
  // Filled with other facts first, so a field that the getter skipped, such as the missing
  // address, would keep its sample value and fail the comparison.
  DNodeFacts read = testmsg::SampleFacts();
  ASSERT_TRUE(msg.GetFacts(true, ELEM_NODE_FACTS, &read));
  ExpectSameFacts(read, facts);
}

TEST(NodeFactsValue, LongNameIsReadBackAsFifteenBytes) {
  std::vector<uint8_t> value = Hex(kSampleFactsValue);
  // Leaves 31 bytes, up to the end of the address data: 2 bytes of name length and 6 of name go.
  value.resize(value.size() - 8);  // drop the name's length and the name
  const std::string name = "ABCDEFGHIJKLMNOPQRST";
  value.push_back(static_cast<uint8_t>(2 * name.size()));
  value.push_back(0);
  // An ASCII character becomes a little-endian UTF-16 unit by adding a zero byte, so 20 characters
  // give a name length of 40.
  for (char c : name) value.insert(value.end(), {static_cast<uint8_t>(c), 0});
  DConmanMsg msg = OneElement(ELEM_NODE_FACTS, value);
  DNodeFacts facts;
  ASSERT_TRUE(msg.GetFacts(true, ELEM_NODE_FACTS, &facts));
  // An overlong name is cut to its first 15 bytes; the value is not refused for it.
  EXPECT_EQ(facts.NodeName(), "ABCDEFGHIJKLMNO");
}

// Facts values that must be refused, as edits of the 39-byte sample value: its address length
// lies at 23, its name length at 31.
struct BadFactsCase {
  const char* what;
  // At most 39, since a larger number would make resize pad the value with zeros.
  size_t keep;         // leading bytes of the sample kept
  const char* append;  // then appended
  // An offset into the value after cutting and appending. As 0 stands for none, the first byte
  // cannot be patched.
  size_t patchAt;      // a byte replaced (0: none)
  uint8_t patch;
};

// Most offsets follow from the layout: votes end at 21, the family at 23, the address length at
// 25, the address data at 31 and the name length at 33. Some cases are built to break one rule
// alone. The odd name length 7 gets a 40th byte so that exactly 7 bytes follow it, and address
// length 14 runs from 25 to 39, the end of the value, leaving no room for a name length.
const BadFactsCase kBadFacts[] = {
    {"one byte after the name", 39, "00", 0, 0},
    {"name cut short", 38, "", 0, 0},
    {"name length past the end", 39, "", 31, 8},
    {"name length odd", 39, "00", 31, 7},
    {"name an unpaired surrogate", 33, "00 d8 31 00 32 00", 0, 0},
    {"no name length", 31, "", 0, 0},
    {"half a name length", 32, "", 0, 0},
    {"address length 15", 39, "", 23, 15},
    {"address data past the name", 39, "", 23, 14},
    {"through the address length only", 25, "", 0, 0},
    {"through the family only", 23, "", 0, 0},
    {"through the votes only", 21, "", 0, 0},
    {"before the end of the votes", 20, "", 0, 0},
    {"empty", 0, "", 0, 0},
};

TEST(NodeFactsValue, MalformedValuesAreRefusedAndChangeNothing) {
  for (const BadFactsCase& c : kBadFacts) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> value = Hex(kSampleFactsValue);
    // The cuts and patches count from this size, so a changed sample must stop the test here.
    ASSERT_EQ(value.size(), 39u);
    value.resize(c.keep);
    const std::vector<uint8_t> more = Hex(c.append);
    value.insert(value.end(), more.begin(), more.end());
    if (c.patchAt != 0) value[c.patchAt] = c.patch;
    DConmanMsg msg = OneElement(ELEM_NODE_FACTS, value);
    DNodeFacts facts;
    facts.SetNodeName("UNTOUCHED");
    EXPECT_FALSE(msg.GetFacts(true, ELEM_NODE_FACTS, &facts));
    EXPECT_EQ(facts.NodeName(), "UNTOUCHED");
    // The identifier is the first field in the value and the name the last. A getter that stored
    // fields while parsing would have set the identifier before it met a fault further back.
    EXPECT_TRUE(facts.Clid().IsNull());
  }
}

// Each set of facts has a single fault, so the status points to its cause: an address length of
// 16, or a name with the byte FF, which UTF-8 does not use. Separate messages keep the two
// statuses apart.
TEST(NodeFactsValue, FactsWithoutAnEncodingAreRefused) {
  DNodeFacts longAddress = testmsg::SampleFacts();
  AddrForm form{};
  form[0] = 16;
  longAddress.SetNetAddr(DNetAddr(form));
  DNodeFacts badName = testmsg::SampleFacts();
  badName.SetNodeName("PC\xFF");

  DConmanMsg a = DConmanMsg::Transmit(128, CMMSG_NODE_ADDED, DClid::Null(), 0);
  EXPECT_FALSE(a.AppendFacts(ELEM_NODE_FACTS, longAddress));
  EXPECT_EQ(a.Status(), kMsgBadValue);
  DConmanMsg b = DConmanMsg::Transmit(128, CMMSG_NODE_ADDED, DClid::Null(), 0);
  EXPECT_FALSE(b.AppendFacts(ELEM_NODE_FACTS, badName));
  EXPECT_EQ(b.Status(), kMsgBadText);
}

// The string and list sizes include the 4-byte element header: "Sales" needs 4 + 5 * 2 = 14 bytes,
// one surrogate pair 4 + 4 = 8, and three identifiers 4 + 3 * 4 = 16. FactsValueSize gives the
// value alone, 39. Text that is not valid UTF-8, here a character cut after two of its four bytes,
// has no size.
TEST(NodeFactsValue, SpaceNeededMatchesWhatIsWritten) {
  ClStatus why;
  EXPECT_EQ(messaging::FactsValueSize(testmsg::SampleFacts(), &why), 39u);
  EXPECT_EQ(messaging::SpaceNeededString("Sales"), 14u);
  EXPECT_EQ(messaging::SpaceNeededString("\xF0\x9F\x98\x80"), 8u);
  EXPECT_EQ(messaging::SpaceNeededString("\xF0\x9F"), std::nullopt);
  EXPECT_EQ(messaging::SpaceNeededClids(3), 16u);
}

}  // namespace
