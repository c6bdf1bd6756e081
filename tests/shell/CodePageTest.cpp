#include <gtest/gtest.h>

#include "CodePage.h"

TEST(CodePage, GbkAndUtf8BothWays) {
  const std::string utf8 = "发卡成功";
  const std::string gbk = "\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6";
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToGbk("COM1 ok"), "COM1 ok");
  // What GBK cannot hold, or what is not text at all, becomes '?' and the rest survives.
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z"), "a?z");
  EXPECT_EQ(GbkToUtf8("a\xFFz"), "a?z");
}

TEST(CodePage, WireDecoderTakesOnlyOneToThreeByteSequences) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"<a>plain</a>", "<a>plain</a>"},
      {"发卡成功", "发卡成功"},
      {"\xEF\xBB\xBF<a/>", "\xEF\xBB\xBF<a/>"},     // a byte-order mark is just a character
      {"ok\xF0\x9F\x98\x80", ""},                    // four-byte sequence
      {"\xB7\xA2\xBF\xA8", ""},                      // GBK, not UTF-8
      {"abc\xC3", ""},                               // cut short
      {"\xC3\x28", ""},                              // bad continuation
      {"\xC0\xAF", ""},                              // overlong '/'
      {"\xE0\x80\xAF", ""},                          // overlong, three bytes
      {"\xED\xA0\x80", ""},                          // surrogate half
      {"\x80", ""},                                  // lone continuation byte
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeWireUtf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}
