// The 18-byte address form against bytes written out by hand, and its printed form.
#include "service/addr_form.h"

#include <gtest/gtest.h>

namespace {

TEST(AddrForm, InetFormMatchesHandWrittenBytes) {
  // Length and family come first, each with its low byte in front, but the port has its high byte
  // first: 7358 is 0x1CBE. Four address bytes follow, and the rest stays zero.
  const AddrForm expected = {14, 0, 2, 0, 0x1C, 0xBE, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(MakeInetAddrForm(14, {10, 1, 2, 3}, 7358), expected);
  const InetAddrView view = ViewAddrForm(expected);
  EXPECT_EQ(view.length, 14);
  EXPECT_EQ(view.family, kAddrFamilyInet);
  EXPECT_EQ(view.port, 7358);
  EXPECT_EQ(view.ip, (Ipv4Bytes{10, 1, 2, 3}));
}

TEST(AddrForm, ShortValuesFillTheLeadingFieldsAndLongOnesAreRefused) {
  AddrForm form;
  // Eight bytes given, so the last ten of the 18 must be zero.
  const uint8_t shortValue[] = {6, 0, 2, 0, 0x12, 0x34, 224, 7};
  ASSERT_TRUE(AddrFormFromBytes(shortValue, &form));
  EXPECT_EQ(form, (AddrForm{6, 0, 2, 0, 0x12, 0x34, 224, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const AddrForm before = form;
  // One byte too many. The refusal must also leave the earlier contents of form alone.
  const uint8_t longValue[19] = {6, 0, 2, 0};
  EXPECT_FALSE(AddrFormFromBytes(longValue, &form));
  EXPECT_EQ(form, before);
}

TEST(AddrForm, Text) {
  struct Case {
    AddrForm form;
    const char* text;
  } cases[] = {
      {MakeInetAddrForm(6, {10, 1, 2, 3}, 7358), "10.1.2.3:7358"},
      {MakeInetAddrForm(14, {231, 1, 1, 1}, 7358), "231.1.1.1:7358"},
      {{3, 0, 23, 0, 0x01, 0x02, 0xab}, "#0102ab"},
      {{15, 0, 23, 0, 0x01}, "???"},
      {{}, "<null>"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddrFormText(c.form), c.text);
}

TEST(AddrForm, ClassDIsExactly224To239) {
  struct Case {
    Ipv4Bytes ip;
    bool classD;
  } cases[] = {
      {{223, 255, 255, 255}, false}, {{224, 0, 0, 0}, true},   {{231, 1, 1, 1}, true},
      {{239, 255, 255, 255}, true},  {{240, 0, 0, 0}, false},  {{10, 1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsClassDAddr(MakeInetAddrForm(6, c.ip, 1)), c.classD) << int(c.ip[0]);
  }
}

}  // namespace
