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
  // The one single byte above ASCII that GBK gives a character: the euro sign, both ways.
  EXPECT_EQ(GbkToUtf8("1\x80"), "1€");
  EXPECT_EQ(Utf8ToGbk("1€"), "1\x80");
}

TEST(CodePage, GbkEdgesOfTheInput) {
  EXPECT_EQ(GbkToUtf8(""), "");
  EXPECT_EQ(GbkToUtf8("\xb4\xf2\xbf\xaa COM1"), "打开 COM1");
  // A lead byte cut off at the end becomes "?" like any byte that is no GBK character.
  EXPECT_EQ(GbkToUtf8("\xc3\xdc\xb4"), "密?");
  // Longer than the converter's buffer.
  std::string many, expected;
  for (int i = 0; i < 1000; ++i) many += "\xbf\xa8", expected += "卡";
  EXPECT_EQ(GbkToUtf8(many), expected);
}

TEST(CodePage, WireDecoderTakesEveryWellFormedSequenceAndNothingElse) {
  struct Case {
    std::string bytes;
    bool wellFormed;
  };
  const Case cases[] = {
      {"<a>plain</a>", true},
      {"发卡成功", true},
      {"\xEF\xBB\xBF<a/>", true},                                  // a byte-order mark is just a character
      {"\x7F\xC2\x80\xDF\xBF", true},                              // the edges of one and two bytes
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", true},  // three bytes around the surrogates
      {"𠮷田😀", true},                                             // four-byte sequences
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true},                  // U+10000 and U+10FFFF
      {std::string("a\0b", 3), true},   // U+0000 is a character; the document reader judges it
      {"\xB7\xA2\xBF\xA8", false},      // GBK, not UTF-8
      {"abc\xC3", false},               // cut short
      {"ok\xF0\x9F\x98", false},        // four bytes cut short
      {"\xC3\x28", false},              // bad continuation
      {"\xF0\x9F\x28\x80", false},      // bad continuation in four bytes
      {"\xC0\xAF", false},              // overlong '/'
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xF0\x8F\xBF\xBF", false},      // overlong, four bytes (U+FFFF)
      {"\xED\xA0\x80", false},          // surrogate half
      {"\xED\xBF\xBF", false},          // the last surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF5\x80\x80\x80", false},      // a lead byte that is never UTF-8
      {"\xF8\x88\x80\x80\x80", false},  // five bytes
      {"\x80", false},                  // lone continuation byte
      {"\xF0\x9F\x98\x80\x80", false},  // one continuation byte too many
      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DecodeWireUtf8(c.bytes), c.wellFormed ? c.bytes : "") << testing::PrintToString(c.bytes);
}

TEST(CodePage, NextUtf8CharGivesLengthAndCodePoint) {
  struct Case {
    std::string bytes;
    std::size_t length;
    char32_t codePoint;
  };
  const Case cases[] = {{"A", 1, U'A'},
                        {"\xC2\xA9!", 2, 0xA9},
                        {"张", 3, 0x5F20},
                        {"𠮷", 4, 0x20BB7},
                        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
                        {"", 0, 0},
                        {"\xED\xA0\x80", 0, 0},
                        {"\xF0\x9F\x98", 0, 0}};
  for (const auto& c : cases) {
    const TUtf8Char got = NextUtf8Char(c.bytes);
    EXPECT_EQ(got.Length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(static_cast<unsigned long>(got.CodePoint), static_cast<unsigned long>(c.codePoint));
  }
  // The log's code page has no 𠮷 or emoji: each becomes one "?", the rest survives.
  EXPECT_EQ(Utf8ToGbk("𠮷田😀"), "?\xCC\xEF?");
}
