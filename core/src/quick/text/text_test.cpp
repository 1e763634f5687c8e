#include <gtest/gtest.h>

#include "quick/test_match.h"
#include <unicode/uchar.h>

#include "quick/text/boundary.h"
#include "quick/text/builtin.h"
#include "quick/text/chars.h"
#include "quick/text/needs.h"
#include "quick/text/numbers.h"
#include "quick/text/spans.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {
namespace {

// The mask of met entries agrees with testing each entry: one group, two
// groups, no group, and a text named by several entries and groups. The long
// s and the Kelvin sign read as s and k; other characters with their lead
// bytes (C5, E2) read as themselves, also in the middle of a needed text.
TEST(Needs, MetEntriesAgreeWithEachEntry) {
  const NeedsTable table({Needs{{"am|pm", ""}}, Needs{{"next", "week|month"}}, Needs{}, Needs{{"week", "am"}},
                          Needs{{"", "day"}}, Needs{{"sat"}}});
  const struct {
    std::string_view text;
    uint32_t met;
  } cases[] = {
      {"", 0b000100},          {"at 5pm", 0b000101},       {"next week", 0b000110},
      {"NEXT MONTH", 0b000110}, {"weekday", 0b010100},     {"am week", 0b001101},
      {"ſat", 0b100100},       {"\u0141at", 0b000100},     {"wee\u212A am", 0b001101},
      {"wee\u0142 am", 0b000101}, {"\u201Cday\u201D", 0b010100}, {"da\u201Cy", 0b000100},
  };
  for (const auto& c : cases) {
    const NeedsTable::Seen seen = table.scan(c.text);
    uint32_t each = 0;
    for (size_t e = 0; e < 6; ++e) each |= table.met(e, seen) ? 1u << e : 0;
    EXPECT_EQ(each, c.met) << c.text;
    EXPECT_EQ(table.met_entries(seen), c.met) << c.text;
  }
}

// What appended text may meet covers what it does meet: every entry met
// after feeding it was met before or is one may_meet names, with either case
// and the folded long s and Kelvin sign completing a text.
TEST(Needs, MayMeetCoversWhatFeedingMeets) {
  const NeedsTable table({Needs{{"am|pm", ""}}, Needs{{"next", "week|month"}}, Needs{{"week", "am"}},
                          Needs{{"", "day"}}, Needs{{"sat"}}, Needs{{"月", "0|1|2"}}});
  const std::string_view texts[] = {"", "next wee", "at 5p", "mon", "5", "5月", "next", "sa"};
  const std::string_view more[] = {"k", "K", "m", "M", "day", "t", "K", "ſ", "月", "1", "x", " am"};
  for (std::string_view text : texts) {
    const NeedsTable::Seen before = table.scan(text);
    const uint32_t was = table.met_entries(before);
    const uint32_t may = table.may_meet(table.groups_met(before), "") | was;
    EXPECT_EQ(may, was) << text;  // nothing appended meets nothing new
    for (std::string_view m : more) {
      NeedsTable::Seen after = before;
      table.feed(after, m);
      const uint32_t now = table.met_entries(after);
      EXPECT_EQ(now & ~(was | table.may_meet(table.groups_met(before), m)), 0u) << text << "+" << m;
    }
  }
  // Not everything: text that ends no needed text meets nothing.
  const NeedsTable::Seen seen = table.scan("next wee");
  EXPECT_EQ(table.may_meet(table.groups_met(seen), "x") & ~table.met_entries(seen), 0u);
}

// A table over another's automaton answers from that automaton's pass as
// it would from its own, texts and where they last begin alike.
TEST(Needs, SharedAutomatonAnswersLikeItsOwn) {
  const std::vector<Needs> clocks = {Needs{{"am|pm", ""}}, Needs{{"noon"}}, Needs{{"in", "hour|minute"}}};
  const NeedsTable dates({Needs{{"next", "week|month"}}, Needs{{"in", "day|week"}}}, clocks);
  const NeedsTable shared = dates.over(clocks), own(clocks);
  for (std::string_view text : {"", "in 2 hours", "next week at noon pm", "in a day, in a minute", "am noon am"}) {
    NeedsTable::Starts shared_starts{}, own_starts{};
    const NeedsTable::Seen a = dates.scan(text, &shared_starts), b = own.scan(text, &own_starts);
    EXPECT_EQ(shared.met_entries(a), own.met_entries(b)) << text;
    for (size_t e = 0; e < clocks.size(); ++e)
      for (size_t from = 0; from <= text.size(); ++from)
        EXPECT_EQ(shared.met_from(e, a, shared_starts, from), own.met_from(e, b, own_starts, from)) << text << " " << from;
  }
}

// A search may start at the first lead text from its start on; one that
// may stop at the end also where a lead text is cut short.
TEST(Needs, LeadTextsTellWhereASearchMayStart) {
  const NeedsTable table({Needs{{"fri"}, "next|fri"}, Needs{{"今晚"}, "今晚"}, Needs{{"fri"}}});
  const struct {
    std::string_view text;
    size_t entry, from;
    bool partial;
    size_t want;
  } cases[] = {
      {"water the plants next friday", 0, 0, false, 17},
      {"water the plants next friday", 0, 20, false, 22},   // past "next": at "fri"
      {"next x next fri", 0, 1, false, 1},                   // the second "next" lies somewhere after 1
      {"fri x", 0, 1, false, 5},                             // none from 1 on: nothing to find
      {"call ne", 0, 0, true, 4},                            // "ne" may be "next" cut short
      {"call ne", 0, 0, false, 7},
      {"fr", 0, 0, true, 0},
      {"ſat next fri", 0, 0, false, 0},                       // ſ folds: starts are not exact
      {"xx今今", 1, 0, true, 2},                               // never inside a character
      {"x 今晚", 1, 0, false, 2},
      {"water next friday", 2, 0, false, 0},                 // no lead texts
  };
  for (const auto& c : cases) {
    NeedsTable::Starts starts;
    const NeedsTable::Seen seen = table.scan(c.text, &starts);
    EXPECT_EQ(table.lead_from(c.entry, seen, starts, c.text, c.from, c.partial), c.want)
        << c.text << " @" << c.from << (c.partial ? " partial" : "");
  }
}

// The same for the built-in patterns that name lead texts.
TEST(Builtin, SearchesFromTheFirstLeadTextFindWhatTheWholeSearchFinds) {
  const NeedsTable needs(builtin_need_list());
  for (std::string_view text : test::kSearchCorpus) {
    NeedsTable::Starts starts;
    const NeedsTable::Seen seen = needs.scan(text, &starts);
    for (size_t b = 0; b < builtin_need_list().size(); ++b) {
      const Pattern& p = builtin(Builtin(b));
      test::each_char_start(text, [&](size_t from) {
        test::expect_same_match(p.search(text, needs.lead_from(b, seen, starts, text, from, false)),
                                p.search(text, from), text, from);
      });
    }
  }
}

// Number words in any case; nothing else, not even characters that look or
// lower-case alike.
TEST(Numbers, NumberWords) {
  const struct {
    std::string_view text;
    std::optional<int64_t> value;
  } cases[] = {
      {"a", 1},           {"An", 1},          {"one", 1},          {"THREE", 3},  {"Seven", 7},
      {"ten", 10},        {"", std::nullopt}, {"on", std::nullopt}, {"ones", std::nullopt},
      {"\uFF4F\uFF4E\uFF45", std::nullopt},  {"t\u0131n", std::nullopt},   {"\u0130", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(number_word_value(c.text), c.value) << c.text;
}

// The ASCII table answers what each class's one-character pattern answers.
TEST(Builtin, AsciiClassesAgreeWithTheirPatterns) {
  const struct {
    Builtin pattern;
    bool (*is)(char32_t);
  } classes[] = {
      {Builtin::latin_word_char, is_latin_word_char}, {Builtin::letter_char, is_letter},
      {Builtin::word_char, is_word_char},             {Builtin::word_or_colon_char, is_word_or_colon_char},
      {Builtin::han_char, is_han_char},               {Builtin::meaningful_char, is_meaningful_char},
  };
  for (const auto& k : classes) {
    for (int c = 0; c < 128; ++c) {
      const char one = char(c);
      EXPECT_EQ(k.is(char32_t(c)), builtin(k.pattern).found_in(std::string_view(&one, 1)))
          << int(k.pattern) << " " << c;
    }
  }
}

// Characters that share a slot of the recent answers, asked in turn and of
// different classes, keep their own answers.
TEST(Builtin, OneCharAnswersOfCharactersSharingASlot) {
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(is_han_char(U'\u4E00'));
    EXPECT_FALSE(is_han_char(U'\u0100'));
    EXPECT_TRUE(is_letter(U'\u0100'));
    EXPECT_TRUE(is_letter(U'\u4E00'));
    EXPECT_FALSE(is_letter(U'\u3000'));
    EXPECT_FALSE(is_han_char(U'\u3000'));
    EXPECT_TRUE(is_meaningful_char(U'\u4E20'));
    EXPECT_FALSE(is_meaningful_char(U'\u3000'));
  }
}

std::vector<std::string> protected_words(std::string_view text) {
  std::vector<std::string> out;
  for (const Span& s : protected_spans(text).spans) out.emplace_back(text.substr(s.start, s.size()));
  return out;
}

TEST(ProtectedSpans, WhichWordsAreProtected) {
  for (std::string_view w : {"#work", "(#work)", "x(#y", "ab://x/y", "a@b", "q.zz,", "www.", "Mr.Smith",
                             "q.zz/path", "\"#a", "“#a", "WWW.", "example.COM", "#"})
    EXPECT_TRUE(is_protected_word(w)) << w;
  for (std::string_view w : {"3.5", "end.", "e.g", "i.e.", "5pm", "tomorrow#x", "@home", "me@", "Mr.", "a.b",
                             "x#y"})
    EXPECT_FALSE(is_protected_word(w)) << w;
}

// The domain test searches only where a match can start; a plain search of
// every prefix must agree.
TEST(ProtectedSpans, DomainShortcutAgreesWithSearchingEveryPrefix) {
  const Pattern& domain = builtin(Builtin::domain_end);
  auto slow = [&](std::string_view w) {
    for (size_t i = 0; i < w.size(); ++i)
      if (std::string_view(":/?#)],.;!").find(w[i]) != std::string_view::npos && domain.found_in(w.substr(0, i)))
        return true;
    return domain.found_in(w);
  };
  for (std::string_view w : {"a.bc", "a.b", ".bc", "a..bc", "www.", "xwww.", "ww.", "WwW.", "é.fr", "中.cn", "a.b/c.de",
                             "a.1b", "a-.b-", "1.5", "x.y.z", "q.zz,", "a.bc)", "a.b)c.dd!", "ab.c:d.ef", "a.bc-",
                             "mr.smith", "a.ſt", "a.Kx", "..", ".", "a.b.", "a.bb.", "e.g.,", "x/y.zz", "a.b c"})
    EXPECT_EQ(is_protected_word(w), slow(w)) << w;
}

TEST(ProtectedSpans, WholeWordsInTextOrder) {
  EXPECT_EQ(protected_words("see q.zz/path tomorrow"), std::vector<std::string>{"q.zz/path"});
  EXPECT_EQ(protected_words("mail a@b.com\u3000#home, then"), (std::vector<std::string>{"a@b.com", "#home,"}));
  EXPECT_TRUE(protected_spans(" \t\u3000 ").spans.empty());
  EXPECT_TRUE(protected_spans("").spans.empty());
  const ProtectedSpans p = protected_spans("ab #x cd");
  EXPECT_TRUE(p.overlaps(2, 4));
  EXPECT_TRUE(p.overlaps(4, 5));
  EXPECT_FALSE(p.overlaps(0, 3));
  EXPECT_FALSE(p.overlaps(5, 8));
}

// The boundary test looks only at the words a phrase touches; it agrees with
// the list of all protected spans for every span of these texts.
TEST(ProtectedSpans, PhrasesSeeTheSameSpansAsTheList) {
  for (std::string_view t : {"see q.zz/path tomorrow", "#a b@c.d  x.y 中 #中文 tom.orrow", " a ", "a@b", ""}) {
    const ProtectedSpans all = protected_spans(t);
    const BoundaryContext ctx = boundary_context(t);
    for (size_t s = 0; s <= t.size(); s += s < t.size() ? utf8_length(static_cast<unsigned char>(t[s])) : 1)
      for (size_t e = s; e <= t.size(); e += e < t.size() ? utf8_length(static_cast<unsigned char>(t[e])) : 1)
        EXPECT_EQ(ctx.overlaps_protected(s, e), all.overlaps(s, e)) << t << " " << s << " " << e;
  }
}

TEST(Words, SplitOnUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(split_words("  a\u00A0b\u3000c\td\u2028e "), (std::vector<std::string_view>{"a", "b", "c", "d", "e"}));
  // U+180E is not white space (PCRE2's own \s would take it).
  EXPECT_EQ(split_words("a\u180Eb"), std::vector<std::string_view>{"a\u180Eb"});
  EXPECT_TRUE(split_words(" \n ").empty());
  EXPECT_EQ(normalize_phrase("  Next   FRIDAY "), "next friday");
  EXPECT_EQ(normalize_phrase("ÉTÉ\u00A0İ"), "été i\u0307");
  EXPECT_EQ(normalize_phrase(""), "");
}

TEST(Words, FullWidthDigitsFoldWithTheWayBack) {
  const Folded f = fold_fullwidth_digits("１２：３０");
  EXPECT_EQ(f.text(), "12:30");
  EXPECT_EQ(f.map, (std::vector<size_t>{0, 3, 6, 9, 12, 15}));
  const Folded g = fold_fullwidth_digits("下午３点");
  EXPECT_EQ(g.text(), "下午3点");
  EXPECT_EQ(g.original(6), 6u);
  EXPECT_EQ(g.original(7), 9u);
  EXPECT_EQ(g.original(10), 12u);
  const Folded plain = fold_fullwidth_digits("no digits");
  EXPECT_EQ(plain.text(), "no digits");
  EXPECT_EQ(plain.original(4), 4u);
  EXPECT_EQ(fold_fullwidth_digits("").text(), "");
}

TEST(Pattern, SearchesProbesAndAnchors) {
  const Pattern p("b+");
  EXPECT_FALSE(p.found_at("abb", 0));
  EXPECT_TRUE(p.found_at("abb", 1));
  EXPECT_EQ(p.search("abb")->start(), 1u);
  EXPECT_EQ(p.search("abb", 2)->start(), 2u);
  EXPECT_FALSE(p.search("abb", 4));
  const Pattern q("(?i)tomorrow");
  EXPECT_EQ(q.probe("see tom").kind, Probe::Kind::Partial);
  EXPECT_EQ(q.probe("see tom").partial, 4u);
  EXPECT_EQ(q.probe("see TOMORROW").kind, Probe::Kind::Match);
  EXPECT_EQ(q.probe("see you").kind, Probe::Kind::None);
  // \s is Unicode white space: NBSP and the ideographic space, not U+180E.
  const Pattern s(R"(a\sb)");
  EXPECT_TRUE(s.found_in("a\u00A0b"));
  EXPECT_TRUE(s.found_in("a\u3000b"));
  EXPECT_FALSE(s.found_in("a\u180Eb"));
  // $ is the end of the text only.
  EXPECT_FALSE(Pattern("a$").found_in("a\n"));
}

TEST(Chars, ClassesFollowThePatterns) {
  EXPECT_TRUE(is_latin_word_char(U'é'));
  EXPECT_TRUE(is_latin_word_char(U'_'));
  EXPECT_TRUE(is_latin_word_char(U'٣'));  // a number of another script
  EXPECT_FALSE(is_latin_word_char(U'中'));
  EXPECT_FALSE(is_latin_word_char(U'-'));
  EXPECT_TRUE(is_letter(U'中'));
  EXPECT_FALSE(is_letter(U'5'));
  EXPECT_TRUE(is_word_char(U'#'));
  EXPECT_TRUE(is_word_or_colon_char(U':'));
  EXPECT_FALSE(is_word_char(U':'));
  EXPECT_TRUE(is_han_char(U'周'));
  EXPECT_FALSE(is_han_char(U'あ'));
  // White space above ASCII is exactly what ICU says it is.
  for (char32_t c = 0x80; c < 0x110000; ++c)
    if (is_white_space(c) != bool(u_isUWhiteSpace(UChar32(c)))) ADD_FAILURE() << uint32_t(c);
  EXPECT_TRUE(is_numeric(U'²'));
  EXPECT_FALSE(is_numeric(U'±'));
}

TEST(Utf8, CountsAndSteps) {
  EXPECT_EQ(utf16_length("a中😀"), 4u);
  EXPECT_EQ(decode_at("a中", 1), U'中');
  EXPECT_EQ(prev_char_start("a中", 4), 1u);
  std::string s;
  append_utf8(s, U'😀');
  EXPECT_EQ(s, "😀");
}

TEST(Numbers, DigitsWordsAndNumerals) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> value;
  } cases[] = {
      {"007", 7},   {"99999999999999999999", std::nullopt}, {"9223372036854775807", INT64_MAX},
      {"12a", std::nullopt}, {"An", 1}, {"ONE", 1}, {"Ten", 10}, {"eleven", std::nullopt},
      {"十", 10},   {"十五", 15}, {"二十", 20}, {"二十五", 25}, {"九十九", 99}, {"两", 2}, {"兩", 2},
      {"零", 0},    {"〇", 0},   {"二三", std::nullopt}, {"一百", std::nullopt}, {"", std::nullopt},
      {" 3", std::nullopt}, {"〇五", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cjk_number_value(c.text), c.value) << c.text;
  EXPECT_EQ(cjk_number_value_after_zero("〇五"), 5);
  EXPECT_EQ(cjk_number_value_after_zero("零"), 0);
  EXPECT_EQ(cjk_number_value_after_zero("〇"), 0);
  EXPECT_EQ(cjk_number_value_after_zero("零十"), 10);
  EXPECT_EQ(cjk_digit_value("两"), 2);
  EXPECT_EQ(cjk_digit_value("x"), 9);
}

}  // namespace
}  // namespace bx::quick
