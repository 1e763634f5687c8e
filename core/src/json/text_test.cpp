#include "json/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace bx::json {
namespace {

TEST(Text, FloatsInShortestRoundTripForm) {
  struct Case {
    double d;
    std::string_view want;
  } cases[] = {
      {1000.0, "1000.0"}, {1.5, "1.5"},   {0.001, "0.001"},       {0.0, "0.0"},
      {-0.0, "-0.0"},     {1e16, "1e16"}, {1.5e-7, "1.5e-7"},     {1.2345e20, "1.2345e20"},
      {1e-5, "0.00001"},  {1e-6, "1e-6"}, {1e15, "1000000000000000.0"},
      {18446744073709551616.0, "1.8446744073709552e19"},          {-2.5, "-2.5"},
      {0.1, "0.1"},       {123.456, "123.456"}, {5e-324, "5e-324"},
  };
  for (auto& c : cases) EXPECT_EQ(format_float(c.d), c.want);
}

TEST(Text, DebugQuoting) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quoted(std::string_view("\t\r\n\0", 4)), R"("\t\r\n\0")");
  EXPECT_EQ(debug_quoted("\x7f\x01"), R"("\u{7f}\u{1}")");
  EXPECT_EQ(debug_quoted("caf\xc3\xa9 \xe4\xb8\xad"), "\"caf\xc3\xa9 \xe4\xb8\xad\"");
  EXPECT_EQ(debug_quoted("\xc2\xa0"), R"("\u{a0}")");      // no-break space
  EXPECT_EQ(debug_quoted("e\xcc\x81"), R"("e\u{301}")");  // combining acute
}

TEST(Text, JsonStringEscaping) {
  std::string out;
  append_json_string(out, "q\"b\\n\n\x01\x1f/\x7f\xc3\xa4");
  EXPECT_EQ(out, "\"q\\\"b\\\\n\\n\\u0001\\u001f/\x7f\xc3\xa4\"");
}

// Texts are scanned a word at a time: every byte, at every place of texts
// longer and shorter than a word, escapes as one byte at a time would.
TEST(Text, JsonStringEscapingAtEveryPlace) {
  auto one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      static const std::map<unsigned char, std::string> kNamed = {
          {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
          {'\n', "\\n"}, {'\r', "\\r"},   {'\t', "\\t"}};
      if (const auto it = kNamed.find(c); it != kNamed.end()) {
        out += it->second;
      } else if (c < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  for (const size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(17), size_t(24)})
    for (size_t at = 0; at < length; ++at)
      for (int b = 0; b < 256; ++b) {
        std::string text(length, 'a');
        text[at] = char(b);
        if (at + 1 < length) text[at + 1] = char(0xc3);  // a high byte beside it
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, one_by_one(text)) << length << " " << at << " " << b;
      }
}

TEST(Text, Describe) {
  EXPECT_EQ(describe(Value(true)), "boolean `true`");
  EXPECT_EQ(describe(Value(uint64_t(5))), "integer `5`");
  EXPECT_EQ(describe(Value(int64_t(-5))), "integer `-5`");
  EXPECT_EQ(describe(Value(1000.0)), "floating point `1000.0`");
  EXPECT_EQ(describe(Value("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(describe(Value()), "null");
  EXPECT_EQ(describe(Value::array()), "sequence");
  EXPECT_EQ(describe(Value::object()), "map");
}

// Whether every sequence the lossy repair reads is well formed.
bool valid_by_sequences(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    bool valid;
    i += utf8_sequence_at(s, i, valid);
    if (!valid) return false;
  }
  return true;
}

// The inline check answers as the sequences the repair reads: every lead
// byte with every second byte, then the ends of the ranges, truncations,
// later bytes and ASCII stretches before them.
TEST(Utf8, ValidAgreesWithTheRepairsSequences) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (const std::string tail : {"", "\x80", "\x80\x80", "\x80x", "x"}) {
        const std::string t = std::string(1, char(a)) + char(b) + tail;
        ASSERT_EQ(is_valid_utf8(t), valid_by_sequences(t)) << a << " " << b << " " << tail.size();
      }
    }
  }
  for (std::string_view t : {"", "abc", "\xE4\xB8\xAD", "\xE4\xB8", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
                             "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xED\x9F\xBF", "\xED\xA0\x80",
                             "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xF0\x90\x80\xC0", "ab\xC2", "\xC1\xBF", "12345678\xC2",
                             "12345678abc\xE4\xB8\xAD"})
    EXPECT_EQ(is_valid_utf8(t), valid_by_sequences(t)) << t.size();
}

}  // namespace
}  // namespace bx::json
