/*
 * Pins down how text becomes a title and labels, and how a date span is cut out of it. Two tables
 * run phrases through strip_label_tags and title_and_labels, printing the phrase when a comparison
 * fails. Direct calls then check tag offsets, the calls that must leave the date in, and the split
 * around a span. Offsets are in bytes, so characters beyond ASCII count for more than one.
 */
#include "quick/text/labels.h"

#include <gtest/gtest.h>

namespace bx::quick {
namespace {

using Strings = std::vector<std::string>;

TEST(Labels, TagsBecomeLabelsOnce) {
  struct Case {
    std::string_view text;
    Strings kept;
    std::string title;
    Strings labels;
  } cases[] = {
      {"pay rent #home #home", {}, "pay rent", {"home"}},
      {"pay rent #home", {"home"}, "pay rent #home", {}},
      {"#home", {}, "#home", {}},
      {"#a #b", {}, "#a #b", {}},
      {"# x", {}, "# x", {}},
      {"do #1", {}, "do", {"1"}},
      {"#Home #home x", {}, "x", {"Home", "home"}},
      {"pay #home, now", {}, "pay now", {"home,"}},
      {"pay   rent", {}, "pay rent", {}},
      {"", {}, "", {}},
      {" \t ", {}, "", {}},
      // white space read as the word splitter reads it, ASCII fast or not
      {" lead", {}, "lead", {}},
      {"trail ", {}, "trail", {}},
      {"a\tb", {}, "a b", {}},
      {"a\x01b \x7f", {}, "a\x01b \x7f", {}},
      {"caf\u00e9  au\u3000lait", {}, "caf\u00e9 au lait", {}},
      {"x", {}, "x", {}},
      {" ", {}, "", {}},
      {"a #b #c", {"b"}, "a #b", {"c"}},
      // more tags than the short list holds: repeats of early and late ones still drop
      {"x #1 #2 #3 #4 #5 #6 #7 #8 #9 #10 #1 #10 #8 #11",
       {},
       "x",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}},
  };
  for (const Case& c : cases) {
    const TitleAndLabels r = strip_label_tags(c.text, c.kept);
    EXPECT_EQ(r.title, c.title) << c.text;
    EXPECT_EQ(r.labels, c.labels) << c.text;
  }
  // The tags stand at bytes 2, 7 and 10; the one at 7 repeats "a", so only 2 and 10 remain.
  const auto tags = collect_label_tags("x #a y #a #b", {});
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].offset, 2u);
  EXPECT_EQ(tags[1].offset, 10u);
  EXPECT_EQ(tags[1].tag, "b");
}

// "tomorrow !!" keeps its date because only punctuation would remain, whereas "+" is enough for a
// title. In "tomorrow #home" the date stays too, yet the label is still taken out.
TEST(Labels, StrippingTheDateKeepsAMeaningfulTitle) {
  struct Case {
    std::string_view text;
    std::string title;
    Strings labels;
  } cases[] = {
      {"pay rent tomorrow", "pay rent", {}},
      {"tomorrow", "tomorrow", {}},
      {"tomorrow #home", "tomorrow", {"home"}},
      {"tomorrow !!", "tomorrow !!", {}},
      {"tomorrow +", "+", {}},
  };
  for (const Case& c : cases) {
    // Each text must contain "tomorrow", whose 8 bytes give the span: 9 to 17 in "pay rent
    // tomorrow".
    const size_t at = c.text.find("tomorrow");
    const TitleAndLabels r = title_and_labels(c.text, {}, Span{at, at + 8}, true);
    EXPECT_EQ(r.title, c.title) << c.text;
    EXPECT_EQ(r.labels, c.labels) << c.text;
  }
  EXPECT_EQ(title_and_labels("pay rent tomorrow", {}, Span{9, 17}, false).title, "pay rent tomorrow");
  EXPECT_EQ(title_and_labels("pay rent tomorrow", {}, std::nullopt, true).title, "pay rent tomorrow");
}

TEST(Labels, SplitAroundTheSpan) {
  EXPECT_EQ(split_around_span("a  tomorrow  b", 3, 11), (DateSplit{"a", true, true, "a b"}));
  EXPECT_EQ(split_around_span("tomorrow  b", 0, 8), (DateSplit{"", false, true, "b"}));
  EXPECT_EQ(split_around_span("Buy milk tomorrow", 9, 17), (DateSplit{"Buy milk", true, false, "Buy milk"}));
  // U+3000 takes three bytes after the x, so 明天 covers bytes 4 to 10. White space on one side only
  // leaves no space in the joined text; the first case has it on both sides.
  EXPECT_EQ(split_around_span("x\u3000明天开会", 4, 10), (DateSplit{"x", true, false, "x开会"}));
  EXPECT_EQ(text_without_span("a  tomorrow  b  c", 3, 11), "a b c");
}

}  // namespace
}  // namespace bx::quick
