// Shared by the tests that hold a search written partly by hand to the
// pattern it stands for (both must give the same match, group by group), and
// by those that read texts pieced together from fragments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quick/text/pattern.h"
#include "quick/text/utf8.h"

namespace bx::quick::test {

inline void expect_same_match(const Match& a, const Match& b, std::string_view text, size_t from) {
  for (size_t g = 0; g < Match::kGroups; ++g) {
    EXPECT_EQ(a[g].start, b[g].start) << text << " @" << from << " group " << g;
    EXPECT_EQ(a[g].end, b[g].end) << text << " @" << from << " group " << g;
  }
}

inline void expect_same_match(const std::optional<Match>& a, const std::optional<Match>& b, std::string_view text,
                              size_t from) {
  ASSERT_EQ(a.has_value(), b.has_value()) << text << " @" << from;
  if (a) expect_same_match(*a, *b, text, from);
}

inline void expect_same_probe(const Probe& a, const Probe& b, std::string_view text, size_t from) {
  ASSERT_EQ(int(a.kind), int(b.kind)) << text << " @" << from;
  if (a.kind == Probe::Kind::Partial) {
    EXPECT_EQ(a.partial, b.partial) << text << " @" << from;
  }
  if (a.kind == Probe::Kind::Match) expect_same_match(a.match, b.match, text, from);
}

// Whether `at` begins a character of `text` (or is its end).
inline bool starts_char(std::string_view text, size_t at) {
  return at >= text.size() || !is_continuation_byte(text[at]);
}

// Calls fn(at) for every place of `text` that begins a character, and for its end.
template <class F>
void each_char_start(std::string_view text, F&& fn) {
  for (size_t at = 0; at <= text.size(); ++at)
    if (starts_char(text, at)) fn(at);
}

// Texts pieced together from fragments, in a fixed pseudo-random order: each
// holds between `fewest` and `fewest + spread - 1` of them.
class PiecedTexts {
 public:
  explicit PiecedTexts(uint64_t seed) : seed_(seed) {}
  template <size_t N>
  std::string next(const std::string_view (&pieces)[N], size_t fewest, size_t spread) {
    std::string text;
    for (size_t n = fewest + draw() % spread; n > 0; --n) text += pieces[draw() % N];
    return text;
  }

 private:
  size_t draw() {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    return size_t(seed_ >> 33);
  }
  uint64_t seed_;
};

// Texts for holding a search that starts late (at a lead text) to one that
// starts where it is asked to: phrases whole, cut short, in other cases, next
// to each other and inside other words.
inline constexpr std::string_view kSearchCorpus[] = {
    "Water the plants next friday",  "Update resume next month",     "Call mum wednesday 3pm",
    "Buy milk by thursday #work",    "Plan vacation this weekend",   "thisweekend",
    "Meet John on Jan 3 at 8 a.m.",  "dec 24",                       "June 10, 2027 and May 5th",
    "in 3 days or in a week",        "Finish it in 2 hours",         "INin 30 minutes",
    "tomorrow and tmrw, tmr",        "Today at noon, tonight",       "this evening or this  evening",
    "next fr",                       "next ",                        "ne",
    "thi",                           "by tom",                       "on",
    "in 3 d",                        "noo",                          "tonig",
    "sat sun mon tue",               "ſat thiſ weekend",             "next\u00A0MON.",
    "monthly next month",            "every day at 7am",             "NEXT WEEK on Tue.",
    "明天下午3点",                   "下周一开会",                   "今晚8点",
    "下个月",                        "三天以后",                     "2027年5月5日",
    "5月5日",                        "周五",                         "本周五 today",
    "今",                            "下",                           "再过10分钟",
};

}  // namespace bx::quick::test
