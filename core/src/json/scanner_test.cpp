/*
 * Pins the reader's values, fault wording and positions by running short texts through the parse
 * functions and scan_tagged. The helpers `fault` and `tagged` fold success and failure into one
 * string, so a single table can hold both outcomes and a mismatch prints what was really read. The
 * strict, merging and replacing readers are run on similar texts to show where they differ. The
 * expected strings are part of what callers see, so a changed word or column here is a change of
 * behaviour.
 */
#include "json/scanner.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace bx::json {
namespace {

// A text that parses gives "ok: " and the value written back as JSON. That prefix matches none of
// the wanted messages, so a text that should fail but doesn't is caught and shown.
std::string fault(std::string_view text) {
  auto v = parse_buffered(text);
  return v ? "ok: " + to_string(*v) : v.error().text();
}

TEST(Scanner, SyntaxFaultsAndPositions) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  // The input is streamed so that a failing row of the table can be told from the others.
  for (auto& c : cases) EXPECT_EQ(fault(c.text), c.want) << c.text;
}

// The rows sit on both sides of each limit: 18446744073709551615 is the largest 64-bit unsigned
// value and one more becomes a Double, as does one below the smallest signed value. "-0" is a
// Double because an integer zero can't hold the sign.
TEST(Scanner, NumbersKeepTheirClass) {
  struct Case {
    std::string_view text;
    Kind kind;
  } cases[] = {
      {"0", Kind::UInt},
      {"18446744073709551615", Kind::UInt},
      {"18446744073709551616", Kind::Double},
      {"-1", Kind::Int},
      {"-9223372036854775808", Kind::Int},
      {"-9223372036854775809", Kind::Double},
      {"-0", Kind::Double},
      {"1.0", Kind::Double},
      {"1e3", Kind::Double},
      {"1e-400", Kind::Double},
  };
  for (auto& c : cases) {
    auto v = parse_buffered(c.text);
    // Leaves the test on a failed read, since the next line dereferences the result.
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  // The magnitude 9223372036854775808 doesn't fit int64_t as a positive number, so this value
  // breaks a reader that converts first and negates afterwards.
  EXPECT_EQ(parse_buffered("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(parse_buffered("0.1")->as_double(), 0.1);
  // Too small for a double, so it reads as zero, whereas the too large 1e400 above is a fault.
  EXPECT_EQ(parse_buffered("1e-400")->as_double(), 0.0);
}

TEST(Scanner, StringsDecodeEscapes) {
  auto v = parse_buffered(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

// Answers read a surrogate escape that is no pair as U+FFFD; everything
// else reads as the strict reader reads it, whose faults stay as they were.
TEST(Scanner, AnswersReadLoneSurrogatesAsReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd", grin = "\xf0\x9f\x98\x80";
  struct Case {
    std::string_view text;
    std::string want;
  } cases[] = {
      {R"("\udc00")", fffd},                            // a lone trailing surrogate
      {R"("a\ud83d")", "a" + fffd},                     // a leading one at the end of the text
      {R"("\ud83d\u0041")", fffd + "A"},                // followed by another escape
      {R"("\ud83d\n")", fffd + "\n"},
      {R"("\ud83dx")", fffd + "x"},                     // followed by a plain character
      {R"("\ud83d\ud83d\ude00")", fffd + grin},         // followed by a whole pair
      {R"("\ud83d\ude00")", grin},                      // a pair, unchanged
      {R"("\ude00\ud83d")", fffd + fffd},
  };
  for (const Case& c : cases) {
    auto v = parse_answer(c.text);
    // The streamed error is evaluated only when the assertion fails, so error() isn't called on a
    // good result.
    ASSERT_TRUE(v) << c.text << ": " << v.error().text();
    EXPECT_EQ(v->as_string(), c.want) << c.text;
    // Ties the two readers together: where the answer needed a replacement character, the strict
    // reader must refuse the same text. The whole pair has none in its wanted text and may parse
    // in both.
    EXPECT_FALSE(parse_value(c.text) && c.want.find(fffd) != std::string::npos) << c.text;
  }
  // Replacement applies to keys as well as values, and this reader merges repeated keys, so `a`
  // appears once with its last value.
  auto key = parse_answer(R"({"\udc00":1,"a":2,"a":3})");
  ASSERT_TRUE(key);
  EXPECT_EQ(to_string(*key), "{\"" + fffd + "\":1,\"a\":3}");
  // Only a well-formed escape is replaced. Wrong hex digits, an escape cut short and a missing
  // closing quote still fail the read.
  for (std::string_view bad : {R"("\ud83d\uzzzz")", R"("\ud83d\u12")", R"("\ud83d)"})
    EXPECT_FALSE(parse_answer(bad)) << bad;
}

TEST(Scanner, RepeatedKeysKeptOrMerged) {
  auto kept = parse_buffered(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(to_string(*kept), R"({"a":1,"b":2,"a":3})");
  auto merged = parse_value(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(merged);
  EXPECT_EQ(to_string(*merged), R"({"a":3,"b":2})");

  // Beyond the size searched in place: every key once, in first-seen
  // order, each with its last value.
  std::string text = "{";
  // Round 0 gives k0 to k99 the values 0 to 99 and round 1 gives them 100 to 199. The member added
  // after the loops repeats k5 a third time and, having no comma after it, closes the object
  // without a trailing comma.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(round * 100 + i) + ",";
  text += "\"k5\":-1}";
  auto large = parse_answer(text);
  ASSERT_TRUE(large);
  ASSERT_EQ(large->as_object().size(), 100u);
  EXPECT_EQ(large->as_object()[0].key, "k0");
  // Equality compares the kind too. Value(100) is stored as UInt, the class the reader gives a
  // non-negative integer, so the two match.
  EXPECT_EQ(large->as_object()[0].value, Value(100));
  EXPECT_EQ(large->as_object()[5].value, Value(-1));
  EXPECT_EQ(large->as_object()[99].value, Value(199));
}

// The fault is placed at the 128th opening bracket, so it comes from the nesting itself and not
// from anything after it.
TEST(Scanner, DepthLimit) {
  std::string ok(127, '['), deep(128, '[');
  ok += std::string(127, ']');
  deep += std::string(128, ']');
  EXPECT_TRUE(parse_buffered(ok));
  EXPECT_EQ(fault(deep), "recursion limit exceeded at line 1 column 128");
}

// The variant number is the place in this list, so "beta" is 1. Reordering the names changes the
// expected results below.
constexpr std::string_view kNames[] = {"alpha", "beta", "gamma"};

// Success gives the variant number, a space and the held rest as JSON, such as "2 [1,"two"]".
std::string tagged(std::string_view text) {
  Scanner sc(text);
  auto t = scan_tagged(sc, "op", kNames, "internally tagged enum T");
  if (!t) return t.error().text();
  return std::to_string(t->variant) + " " + to_string(t->rest);
}

// The order of the checks shows in the rows. An unknown variant is reported at column 13, right
// after its string, even when a second `op` follows; a known one lets the scan reach the repeated
// key at column 18. A malformed member ahead of the tag fails at its own place, before the tag is
// seen.
TEST(Scanner, TaggedObjectsAndArrays) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {R"({"x":1,"op":"beta","y":[2]})", R"(1 {"x":1,"y":[2]})"},
      {R"(["gamma",1,"two"])", R"(2 [1,"two"])"},
      {"{}", "missing field `op` at line 1 column 2"},
      {"[]", "missing field `op` at line 1 column 2"},
      {R"({"op":"delta"})", "unknown variant `delta`, expected one of `alpha`, `beta`, `gamma` at line 1 column 13"},
      {R"({"op":"alpha","op":"beta"})", "duplicate field `op` at line 1 column 18"},
      {R"({"op":"delta","op":"beta"})", "unknown variant `delta`, expected one of `alpha`, `beta`, `gamma` at line 1 column 13"},
      {R"({"op":12})", "invalid type: integer `12`, expected variant identifier at line 1 column 8"},
      {R"({"op":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 10"},
      {R"("alpha")", "invalid type: string \"alpha\", expected internally tagged enum T at line 1 column 7"},
      {"5", "invalid type: integer `5`, expected internally tagged enum T at line 1 column 1"},
      {"null", "invalid type: null, expected internally tagged enum T at line 1 column 4"},
      {R"({"x":[1,}, "op":"alpha"})", "expected value at line 1 column 9"},
      {R"({"op":"alpha","x":)", "EOF while parsing a value at line 1 column 18"},
  };
  for (auto& c : cases) EXPECT_EQ(tagged(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace bx::json
