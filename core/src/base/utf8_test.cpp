/*
 * Pins the exact wording, lengths and indexes of utf8_error_text and the characters
 * trim_white_space takes off, with inputs spelled as byte escapes.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(Utf8ErrorText, NamesTheFirstFaultAsADecoderDoes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // The literal before "A" is split because a hex escape swallows every hex digit after it, so
  // \x82A would be a single escape.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_error_text(c.bytes), c.text) << c.bytes;
}

TEST(TrimWhiteSpace, TakesUnicodeWhiteSpaceFromBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\nx y\r\n"), "x y");
  // Two- and three-byte characters are mixed at both ends, so each trimming loop must run twice
  // with different lengths.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF\xC2\x85"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace bx
