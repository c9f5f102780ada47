// The parameters as the service reads them from a real registry: defaults, clamps, and the
// validity rules of the two configured addresses.
#include "service/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/registry.h"
#include "tests/support/machine_root.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SetUp empties the registry before each test, so a value stored by one test can't decide the
// result of the next. Inside a test the stored values stay, and storing under the same name again
// replaces them, which the table loops rely on.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::ClearRegistry(); }

  // Type and bytes are passed separately and nothing here checks that they agree, so a test can
  // store a REG_DWORD of two or eight bytes.
  void Store(const char* name, uint32_t type, const Bytes& data) {
    testsupport::StoreConmanParam(name, type, data.data(), static_cast<uint32_t>(data.size()));
  }
  // Lays the value out low byte first, as a REG_DWORD is stored: 999 (0x3E7) becomes E7 03 00 00.
  void StoreDword(const char* name, uint32_t value) {
    Store(name, platform::kRegDword,
          {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
  }
};

// An 18-byte value: length, family, port, IPv4 address.
Bytes AddrValue(uint16_t length, uint16_t family, Ipv4Bytes ip, uint16_t port = 7358) {
  // The result has 18 bytes whatever `length` says. That argument only fills the length field
  // inside the value, so a wrong field can be tested in a value of the right size.
  Bytes bytes(18, 0);
  bytes[0] = uint8_t(length);
  bytes[1] = uint8_t(length >> 8);
  bytes[2] = uint8_t(family);
  bytes[3] = uint8_t(family >> 8);
  // The port goes high byte first, unlike the length and family: 7358 is 0x1CBE and is stored as
  // 1C BE.
  bytes[4] = uint8_t(port >> 8);
  bytes[5] = uint8_t(port);
  for (size_t i = 0; i < 4; ++i) bytes[6 + i] = ip[i];
  return bytes;
}

// Nothing is stored after SetUp, so each read has to fall back to the default that its parameter
// carries.
TEST_F(ParamsTest, MissingValuesGiveTheirDefaults) {
  struct Case {
    ConmanDword param;
    uint32_t expected;
  } cases[] = {
      {kParamTracing, 0},
      {kParamNoEngine, 0},
      {kParamLoadTcl, 0},
      {kParamRequestQueueLimit, 20},
      {kParamPagingThresholdLow, 70},
      {kParamPagingThresholdHigh, 130},
      {kParamPagingUpdateInterval, 1000},
      {kParamDirectorySyncRetry, 5000},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadConmanDword(c.param), c.expected) << c.param.name;
}

// The rows sit on both sides of each limit: a queue limit of 2 is raised to 4 while 4 and 5 pass,
// and a sync retry of 999 becomes 1000 while 1001 passes. An update interval of 0 reads as
// kParamInfinite, yet 1 stays 1. The thresholds and the tracing value come back as stored.
TEST_F(ParamsTest, StoredValuesAreClampedAsListed) {
  struct Case {
    ConmanDword param;
    uint32_t stored;
    uint32_t expected;
  } cases[] = {
      {kParamRequestQueueLimit, 2, 4},
      {kParamRequestQueueLimit, 0, 4},
      {kParamRequestQueueLimit, 4, 4},
      {kParamRequestQueueLimit, 5, 5},
      {kParamDirectorySyncRetry, 10, 1000},
      {kParamDirectorySyncRetry, 999, 1000},
      {kParamDirectorySyncRetry, 1001, 1001},
      {kParamPagingUpdateInterval, 0, kParamInfinite},
      {kParamPagingUpdateInterval, 1, 1},
      {kParamPagingThresholdLow, 0, 0},
      {kParamPagingThresholdHigh, 0xFFFFFFFF, 0xFFFFFFFF},
      {kParamTracing, 7, 7},
  };
  for (const Case& c : cases) {
    StoreDword(c.param.name, c.stored);
    EXPECT_EQ(ReadConmanDword(c.param), c.expected) << c.param.name << " = " << c.stored;
  }
}

// Such values are dropped, not converted. The REG_BINARY row holds 10 27 00 00, which is 10000 as
// a number and above the minimum of 1000, so a reader that ignored the type would return it
// instead of the default 5000.
TEST_F(ParamsTest, ValuesOfTheWrongTypeOrSizeGiveTheDefault) {
  struct Case {
    ConmanDword param;
    uint32_t type;
    Bytes data;
  } cases[] = {
      {kParamRequestQueueLimit, platform::kRegSz, {'5', 0}},
      {kParamDirectorySyncRetry, platform::kRegBinary, {0x10, 0x27, 0, 0}},
      {kParamPagingUpdateInterval, platform::kRegDword, {0, 0}},
      {kParamPagingThresholdLow, platform::kRegDword, {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Store(c.param.name, c.type, c.data);
    EXPECT_EQ(ReadConmanDword(c.param), c.param.def) << c.param.name;
  }
}

// One row serves three tests: the parsers called directly and the two registry readers. No row is
// valid for both addresses, since a multicast address can't be a local one; a row can be invalid
// for both.
struct AddrCase {
  const char* what;
  uint32_t type;
  Bytes data;
  bool multicastValid;
  bool localValid;
};

// Lengths 6 and 14 are accepted, 5 and 15 refused. The "short binary" row ends after the second
// address byte and still counts as a multicast value, though not as a local one.
const AddrCase kAddrCases[] = {
    {"multicast", platform::kRegBinary, AddrValue(6, 2, {239, 2, 3, 4}), true, false},
    {"multicast, length 14", platform::kRegBinary, AddrValue(14, 2, {224, 0, 0, 1}), true, false},
    {"unicast", platform::kRegBinary, AddrValue(6, 2, {10, 1, 2, 3}), false, true},
    {"unicast, length 14", platform::kRegBinary, AddrValue(14, 2, {192, 0, 2, 9}), false, true},
    {"length 5", platform::kRegBinary, AddrValue(5, 2, {239, 2, 3, 4}), false, false},
    {"length 15", platform::kRegBinary, AddrValue(15, 2, {10, 1, 2, 3}), false, false},
    {"family 23", platform::kRegBinary, AddrValue(6, 23, {239, 2, 3, 4}), false, false},
    {"family 23 unicast", platform::kRegBinary, AddrValue(6, 23, {10, 1, 2, 3}), false, false},
    {"short binary", platform::kRegBinary, {6, 0, 2, 0, 0x1C, 0xBE, 231, 1}, true, false},
    {"empty binary", platform::kRegBinary, {}, false, false},
    {"19 bytes", platform::kRegBinary, [] {
       // A valid multicast value with one byte added, so the size alone can cause the refusal.
       Bytes b = AddrValue(6, 2, {239, 2, 3, 4});
       b.push_back(0);
       return b;
     }(), false, false},
    {"REG_DWORD", platform::kRegDword, {6, 0, 2, 0}, false, false},
    {"REG_SZ", platform::kRegSz, AddrValue(6, 2, {10, 1, 2, 3}), false, false},
};

TEST(AddressRules, EachRuleOnTheStoredBytes) {
  for (const AddrCase& c : kAddrCases) {
    SCOPED_TRACE(c.what);
    AddrForm form{};
    EXPECT_EQ(ParseMulticastValue(c.type, c.data, &form), c.multicastValid);
    EXPECT_EQ(ParseLocalValue(c.type, c.data, &form), c.localValid);
  }
}

// The three outcomes differ in two results: a missing value gives the default with no flag, a bad
// one gives the default with invalidValue set, and a good one is returned as stored.
TEST_F(ParamsTest, MulticastAddressFallsBackToTheDefaultAndTellsWhenAValueWasBad) {
  const AddrForm byHand = {14, 0, 2, 0, 0x1C, 0xBE, 231, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(DefaultMulticastAddr(), byHand);

  // Has to run before the loop, because from its first Store on the value exists and "missing"
  // can't be tested any more.
  MulticastSetting missing = ReadMulticastAddress();
  EXPECT_EQ(missing.addr, byHand);
  EXPECT_FALSE(missing.invalidValue);

  for (const AddrCase& c : kAddrCases) {
    SCOPED_TRACE(c.what);
    Store("MulticastAddress", c.type, c.data);
    const MulticastSetting read = ReadMulticastAddress();
    EXPECT_EQ(read.invalidValue, !c.multicastValid);
    if (c.multicastValid) {
      // Compares as many bytes as were stored, which is 8 for the short value; what follows them
      // in `addr` isn't checked.
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), read.addr.begin()));
    } else {
      EXPECT_EQ(read.addr, byHand);
    }
  }
}

// Unlike the multicast address, this one has no default to fall back on. `addr` is empty in both
// failing cases, and only invalidValue tells a missing value from a bad one.
TEST_F(ParamsTest, LocalAddressIsAbsentWhenMissingOrInvalidAndTellsWhichOne) {
  const LocalSetting missing = ReadConfiguredLocalAddress();
  EXPECT_FALSE(missing.addr.has_value());
  EXPECT_FALSE(missing.invalidValue);
  for (const AddrCase& c : kAddrCases) {
    SCOPED_TRACE(c.what);
    Store("LocalAddress", c.type, c.data);
    const LocalSetting read = ReadConfiguredLocalAddress();
    ASSERT_EQ(read.addr.has_value(), c.localValid);
    EXPECT_EQ(read.invalidValue, !c.localValid);
    if (read.addr) {
      EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), read.addr->begin()));
    }
  }
}

}  // namespace
