/*
 * Checks find_clock and its three hand-written searches in two ways. The first tests run
 * search_clock_time, is_clock_connector and search_every_day beside the built-in pattern each must
 * agree with, over fixed and pieced-together texts. The later tests hand whole phrases to
 * find_clock with a fixed today and now. There the helpers clocks and spans flatten the candidates
 * into plain values, so an expected list fixes the order of the readings as well as their content.
 */
#include "quick/clocks/find_clock.h"

#include <gtest/gtest.h>

#include "days/day.h"

#include "quick/test_clock.h"
#include "quick/test_match.h"
#include "quick/text/builtin.h"

namespace bx::quick {
namespace {

using test::utc;

// Relative times count from this instant, while dates count from the today passed beside it, so
// the two name the same day. With no week start given, first_weekday() answers 1.
const QuickClock kClock{&test::paris(), utc("2026-06-10 08:00"), std::nullopt};

std::string hhmm(const ClockTime& c) {
  // Adding 100 and dropping the first digit pads to two places: 5 becomes 105, then "05".
  std::string s = std::to_string(100 + c.hour).substr(1) + ":" + std::to_string(100 + c.minute).substr(1);
  if (c.maybe_pm) s += " pm?";
  if (c.names_day) s += c.next_day ? " tomorrow" : " today";
  return s;
}

// The clocks a text holds: each clock candidate that stands alone (its span
// is the clock's own), in production order.
std::vector<std::string> clocks(std::string_view text) {
  std::vector<std::string> out;
  // Plain dates and instants carry no clock, and a clock joined to a separate date has a wider
  // span than the clock itself, so both drop out here.
  for (const ScheduleCandidate& c : find_clock(text, "2026-06-10", &kClock))
    if (c.clock && c.start == c.clock->start && c.end == c.clock->end && !c.repeats_daily)
      out.push_back(std::string(text.substr(c.start, c.end - c.start)) + " " + hhmm(*c.clock));
  return out;
}

using Strings = std::vector<std::string>;

// Only agreement is checked, not which texts hold a clock; the expected values stand in the
// English cases further down.
TEST(FindClock, ClockTimeSearchWithAtReadByHandAnswersAsThePattern) {
  const std::string_view texts[] = {
      "at 5",        "AT  17:30pm",  "chat 5",       "at\u00A05",  "at\u30005 p.m.", "5at 6",    "att 5",
      "a t 5",       "at at 5",      "at",           "at ",        "at 5 at 6am",    "12:3",     "x1",
      "Call at 9am", "aT\t10:30 AM", "meet 下午3点 at 4", "at5",  "t 5",            "at 5 6 7", "at\u2003\n 8",
      "5 a.m.",      "5 A.M",        "5a.mx",        "5 am.",      "5  PM",          "5 p.",     "5 pmx",
      "17:30am",     "1:2 p.m..",    "12:",          "5:am",       "5\u3000am",      "5\u180Eam", "5 ap",
      "5 a.",        "5 a.M.",       "7 P.m",        "9:05\u00A0a.m", "10 :30",       "3 amazing", "0pm",
  };
  const auto expect_same = [](std::string_view text) {
    test::each_char_start(text, [&](size_t from) {
      // The two-argument form passes `from` as digits_from too, so the rule that no digit lies
      // between them holds at each start.
      test::expect_same_match(search_clock_time(text, from), builtin(Builtin::clock_time).search(text, from), text,
                              from);
    });
  };
  for (std::string_view text : texts) expect_same(text);
  // Texts pieced together from the parts of clock times and what comes near them.
  const std::string_view pieces[] = {"at", " ", "5", "12", ":", "30", "a", "p", ".", "m", "M",
                                     "A", "\u00A0", "\u180E", "x", "t", "\u3000", "0"};
  test::PiecedTexts pieced(7);
  for (int i = 0; i < 3000; ++i) expect_same(pieced.next(pieces, 1, 8));
}

TEST(FindClock, ConnectorBetweenClockAndDateReadByHandAnswersAsThePattern) {
  const Pattern& connector = builtin(Builtin::clock_connector);
  const auto expect_same = [&](std::string_view text) {
    // Each tail of a text is judged as if it were all that stands between a clock and a date, so "
    // , " also tests ", ".
    test::each_char_start(text, [&](size_t at) {
      EXPECT_EQ(is_clock_connector(text.substr(at)), connector.found_in(text.substr(at))) << text << " @" << at;
    });
  };
  for (std::string_view text : test::kSearchCorpus) expect_same(text);
  for (std::string_view text : {"", " ", " , ", ",", ", at ", " AT\u00A0", "at", "on  ", "by x", " 的", "的 ", "的x",
                                ",,", " ,on ", "\u3000,\u2003by\t", "at,", "atx ", "on on "})
    expect_same(text);
  const std::string_view pieces[] = {" ", ",", "at", "on", "by", "的", "A", "\u00A0", "x", "\u180E"};
  test::PiecedTexts pieced(11);
  for (int i = 0; i < 2000; ++i) expect_same(pieced.next(pieces, 0, 6));
}

TEST(FindClock, EveryDayReadByHandAnswersAsThePattern) {
  const Pattern& every = builtin(Builtin::every_day);
  const auto expect_same = [&](std::string_view text) {
    test::each_char_start(text, [&](size_t from) {
      const auto m = every.search(text, from);
      const auto s = search_every_day(text, from);
      // A failed ASSERT leaves only this inner lambda, before m is dereferenced below; the other
      // starts are still tried.
      ASSERT_EQ(s.has_value(), m.has_value()) << text << " @" << from;
      if (s) {
        EXPECT_EQ(s->start, m->start()) << text << " @" << from;
        EXPECT_EQ(s->end, m->end()) << text << " @" << from;
      }
    });
  };
  for (std::string_view text : test::kSearchCorpus) expect_same(text);
  // Pieces are joined with nothing added, so "everyday" can arise, which must not match for want
  // of white space.
  const std::string_view pieces[] = {"every", "EVERY", "Every", " ", "day", "DAY", "\u00A0", "\u180E", "e", "d", "x"};
  test::PiecedTexts pieced(13);
  for (int i = 0; i < 2000; ++i) expect_same(pieced.next(pieces, 1, 6));
}

// A bare hour after "at" is taken as noon or later: 5 gives 17:00 and 12 stays 12:00. An hour with
// minutes and no am or pm is read on the 24-hour clock, so 5:30 stays 05:30. With am or pm the
// hour must fit twelve hours: 12am is 00:00 and 13pm is no clock.
TEST(FindClock, EnglishClockTimes) {
  struct Case {
    std::string_view text;
    Strings want;
  } cases[] = {
      {"call at 5", {"at 5 17:00"}},     {"call at 12", {"at 12 12:00"}},  {"call 5", {}},
      {"5pm", {"5pm 17:00"}},            {"5 pm", {"5 pm 17:00"}},         {"5 p.m.", {"5 p.m. 17:00"}},
      {"5PM", {"5PM 17:00"}},            {"12am", {"12am 00:00"}},         {"12pm", {"12pm 12:00"}},
      {"13pm", {}},                      {"at 13", {}},                    {"17:30", {"17:30 17:30"}},
      {"5:30", {"5:30 05:30"}},          {"5:3", {}},                      {"at 5 30", {}},
      {"at 7:45 pm", {"at 7:45 pm 19:45"}}, {"flat 5", {}},                {"5 amazing", {}},
      {"at 5 amazing", {"at 5 17:00"}},  {"rev2.5pm", {}},                 {"#5pm", {}},
      {"10:30", {"10:30 10:30"}},        {"1,000", {}},                    {"at 123", {}},
      {"１７：３０", {"１７：３０ 17:30"}},
      // Numbers that are no clock before one that is.
      {"chapter 5 at 6pm", {"at 6pm 18:00"}}, {"room 12 and 7pm", {"7pm 19:00"}},
      {"2026 ; 5:30", {"5:30 05:30"}},        {"3 4\u3000pm", {"4\u3000pm 16:00"}},
      {"12 apples at 9", {"at 9 21:00"}},     {"at at 5", {"at 5 17:00"}},
      // A number right after the hour, with white space alone between: no clock.
      {"at 5 6", {}},                         {"at 5\u00A06 x", {}},          {"at 5 x6", {"at 5 17:00"}},
  };
  // clocks() puts the matched text before the time, so a wrong span fails here just as a wrong
  // hour does.
  for (const Case& c : cases) EXPECT_EQ(clocks(c.text), c.want) << c.text;
}

// The period of the day settles the half: 下午3点 is 15:00 and 上午12点 is 00:00. Without one, 3点 stays
// a single 03:00 reading marked as possibly twelve hours later, while 0点 and 十五点 carry no such
// mark.
TEST(FindClock, ChineseClockTimes) {
  struct Case {
    std::string_view text;
    Strings want;
  } cases[] = {
      {"下午3点", {"下午3点 15:00"}},     {"晚上12点", {"晚上12点 12:00"}},   {"上午12点", {"上午12点 00:00"}},
      {"中午1点", {"中午1点 13:00"}},     {"3点", {"3点 03:00 pm?"}},         {"3点半", {"3点半 03:30 pm?"}},
      {"下午3:05", {"下午3:05 15:05"}},   {"下午3:5", {}},                    {"3点5", {}},
      {"明早7点", {"明早7点 07:00 tomorrow"}}, {"上午13点", {}},              {"0点", {"0点 00:00"}},
      {"十五点", {"十五点 15:00"}},       {"三点〇五分", {"三点〇五分 03:05 pm?"}},
      {"下午３点", {"下午３点 15:00"}},
  };
  for (const Case& c : cases) EXPECT_EQ(clocks(c.text), c.want) << c.text;
}

TEST(FindClock, EveningWords) {
  EXPECT_EQ(clocks("tonight"), Strings{"tonight 21:00 today"});
  EXPECT_EQ(clocks("this  evening"), Strings{"this  evening 19:00 today"});
  EXPECT_EQ(clocks("THIS Evening"), Strings{"THIS Evening 19:00 today"});
  EXPECT_EQ(clocks("thiſ evening"), Strings{"thiſ evening 19:00 today"});  // the long s matches s
  EXPECT_EQ(clocks("Noon"), Strings{"Noon 12:00"});
  EXPECT_EQ(clocks("noon"), Strings{"noon 12:00"});
  // Three readings: the clock alone, the word with its default of 21:00, and the two joined, which
  // takes the hour from "at 8" and the day from "tonight".
  EXPECT_EQ(clocks("tonight at 8"), (Strings{"at 8 20:00", "tonight 21:00 today", "tonight at 8 20:00 today"}));
  // Here the evening word belongs to the clock phrase itself, so 8点 gives no reading of its own.
  EXPECT_EQ(clocks("今晚8点"), (Strings{"今晚8点 20:00 today", "今晚 21:00 today"}));
}

// The hour is not part of the tuple; an empty day string means that the candidate names no day.
std::vector<std::tuple<size_t, size_t, std::string, bool>> spans(std::string_view text, const QuickClock* clock = &kClock) {
  std::vector<std::tuple<size_t, size_t, std::string, bool>> out;
  for (const ScheduleCandidate& c : find_clock(text, "2026-06-10", clock))
    out.emplace_back(c.start, c.end, c.day ? days::format_day(*c.day) : "", c.clock.has_value());
  return out;
}

TEST(FindClock, CombinationsWithDates) {
  using S = std::vector<std::tuple<size_t, size_t, std::string, bool>>;
  EXPECT_EQ(spans("tomorrow at 5pm"), (S{{0, 8, "2026-06-11", false}, {9, 15, "", true}, {0, 15, "2026-06-11", true}}));
  EXPECT_EQ(spans("5pm tomorrow"), (S{{4, 12, "2026-06-11", false}, {0, 3, "", true}, {0, 12, "2026-06-11", true}}));
  // The date's own match takes in "on" and starts at 5, which leaves only the comma and a space to
  // join the two.
  EXPECT_EQ(spans("5pm, on tomorrow"), (S{{5, 16, "2026-06-11", false}, {0, 3, "", true}, {0, 16, "2026-06-11", true}}));
  // Offsets count bytes, three for each of these Chinese characters: the date ends at 6 and the
  // clock at 6 + 6 + 1 + 3 = 16.
  EXPECT_EQ(spans("明天下午3点"), (S{{0, 6, "2026-06-11", false}, {6, 16, "", true}, {0, 16, "2026-06-11", true}}));
  // A clock naming its own day joins only "by/on/due" + that day.
  EXPECT_EQ(spans("by tonight"), (S{{0, 10, "2026-06-10", false}, {3, 10, "2026-06-10", true}, {0, 10, "2026-06-10", true}}));
  // "tonight" is read both as a date and as a clock, but its day is the 10th, so nothing joins it
  // to "tomorrow".
  EXPECT_EQ(spans("tomorrow tonight"),
            (S{{0, 8, "2026-06-11", false}, {9, 16, "2026-06-10", false}, {9, 16, "2026-06-10", true}}));
  // Without a clock, dates alone.
  EXPECT_EQ(spans("tomorrow at 5pm", nullptr), (S{{0, 8, "2026-06-11", false}}));
  // Today is itself a Wednesday, and the bare name means the one a week later.
  EXPECT_EQ(spans("wednesday", nullptr), (S{{0, 9, "2026-06-17", false}}));
}

TEST(FindClock, EveryDayAndRelativeTimes) {
  const auto daily = find_clock("every day at 9am", "2026-06-10", &kClock);
  // The clock also stands alone as a reading, so the repeating one is looked for among several. It
  // has no day.
  EXPECT_TRUE(std::any_of(daily.begin(), daily.end(), [](const ScheduleCandidate& c) {
    return c.repeats_daily && c.start == 0 && c.end == 16 && !c.day;
  }));
  // The repeat phrase gives no reading without a clock next to it.
  EXPECT_TRUE(find_clock("every day", "2026-06-10", &kClock).empty());

  auto instant = [](std::string_view text) -> std::optional<int64_t> {
    for (const ScheduleCandidate& c : find_clock(text, "2026-06-10", &kClock))
      if (c.kind == ScheduleCandidate::Kind::instant) return c.instant;
    return std::nullopt;
  };
  EXPECT_EQ(instant("in 90 minutes"), utc("2026-06-10 09:30"));
  EXPECT_EQ(instant("in 1.5 hours"), utc("2026-06-10 09:30"));
  EXPECT_EQ(instant("in an hour"), utc("2026-06-10 09:00"));
  EXPECT_EQ(instant("IN ONE MINUTE"), utc("2026-06-10 08:01"));
  EXPECT_EQ(instant("in 0 minutes"), std::nullopt);
  EXPECT_EQ(instant("3小时后"), utc("2026-06-10 11:00"));
  EXPECT_EQ(instant("再过10分钟"), utc("2026-06-10 08:10"));
  EXPECT_EQ(instant("两个小时以后"), utc("2026-06-10 10:00"));
  EXPECT_EQ(instant("一百小时后"), std::nullopt);
  // Twenty nines do not fit in 64 bits, so the number itself cannot be read.
  EXPECT_EQ(instant("in 99999999999999999999 hours"), std::nullopt);
  // Times 60000 this is 9223372036854720000, just inside int64_t; only adding now goes past the
  // end.
  EXPECT_EQ(instant("in 153722867280912 minutes"), std::nullopt);
  // The count fits in int64_t, but its product with 60000 does not.
  EXPECT_EQ(instant("9999999999999999分钟后"), std::nullopt);
  // Instants whose day would need a five-digit year are no reading either.
  EXPECT_EQ(instant("in 99999999 hours"), std::nullopt);
  EXPECT_EQ(instant("99999999小时后"), std::nullopt);
  // About 7,400 years ahead, so the year still has four digits. The cast keeps the product out of
  // 32-bit int, which it would overflow.
  EXPECT_EQ(instant("in 65000000 hours"), utc("2026-06-10 08:00") + int64_t(65000000) * 3600000);
  EXPECT_EQ(instant("in 2 hours"), utc("2026-06-10 10:00"));

  // A now at the end of the range has no later instant to give.
  const QuickClock end{&test::paris(), INT64_MAX - 1000, std::nullopt};
  // Two hours are 7200000 ms and only 1000 are left before INT64_MAX.
  EXPECT_TRUE(find_clock("in 2 hours", "2026-06-10", &end).empty());
}

}  // namespace
}  // namespace bx::quick
