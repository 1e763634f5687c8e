/*
 * Checks day-text arithmetic and the relative day labels: neutral answers for bad texts, leap days
 * and year ends, the limits of the four-digit years, and a round trip over the whole range.
 * Expected values are written out as literals, so the tests do not depend on the functions they
 * check to produce them.
 */
#include "days/day_arith.h"

#include <gtest/gtest.h>

#include "base/checked.h"
#include "days/day.h"
#include "days/rel_day.h"

namespace bx::days {
namespace {

TEST(DayArith, InvalidTextsGiveTheNeutralAnswers) {
  // A common year's 29 February, month 0, day 32, a missing zero, wrong separators, a leading
  // space and the empty text each fail for a different reason.
  for (std::string_view bad : {"2026-02-29", "2026-00-10", "2026-12-32", "2026-1-05", "2026/01/05",
                               " 2026-01-05", ""}) {
    EXPECT_EQ(add_days(bad, 1), "") << bad;
    EXPECT_EQ(weekday_of_day(bad), 0u) << bad;
    EXPECT_EQ(days_between(bad, "2026-01-05"), 0) << bad;
    EXPECT_EQ(days_between("2026-01-05", bad), 0) << bad;
    EXPECT_FALSE(day_ymd(bad)) << bad;
  }
}

TEST(DayArith, SumsWeekdaysAndDifferences) {
  EXPECT_EQ(weekday_of_day("1970-01-01"), 4u);
  EXPECT_EQ(weekday_of_day("2026-03-01"), 0u);
  EXPECT_EQ(add_days("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(add_days("2026-01-01", -1), "2025-12-31");
  EXPECT_EQ(add_days("2026-02-28", 1), "2026-03-01");
  // The second day is the earlier one, so the difference is negative.
  EXPECT_EQ(days_between("2026-03-01", "2026-02-27"), -2);
  // 29 rather than 28, because 2024 is a leap year.
  EXPECT_EQ(days_between("2024-02-01", "2024-03-01"), 29);
  EXPECT_EQ(day_ymd("2024-02-29"), (Civil{2024, 2, 29}));
}

TEST(DayArith, ResultsStayFourDigitDays) {
  EXPECT_EQ(add_days("9999-12-31", 0), "9999-12-31");
  EXPECT_EQ(add_days("9999-12-31", 1), "");
  EXPECT_EQ(add_days("0000-01-01", -1), "");
  // The day's number is positive, so adding kI64Max overflows, while adding kI64Min fits in int64
  // and is refused by the range test instead.
  EXPECT_EQ(add_days("2026-06-10", kI64Max), "");
  EXPECT_EQ(add_days("2026-06-10", kI64Min), "");
  EXPECT_EQ(day_text(2932896), "9999-12-31");
  EXPECT_EQ(day_text(-719528), "0000-01-01");
  EXPECT_FALSE(day_text(2932897));
  EXPECT_FALSE(day_text(-719529));
}

TEST(DayArith, EveryFourDigitDayReadsBackItsNumber) {
  // Walks all 3652425 days from 0000-01-01 to 9999-12-31, and stops at the first mismatch so that
  // one fault does not flood the log.
  for (int64_t n = -719528; n <= 2932896; ++n) {
    const auto back = parse_day(format_day(n));
    if (!back || *back != n) {
      ADD_FAILURE() << n;
      break;
    }
  }
}

TEST(DayArith, DayTextFromParts) {
  EXPECT_EQ(day_text_from_ymd(2024, 2, 29), "2024-02-29");
  // Year 27 is taken literally and padded with zeros, not read as 2027.
  EXPECT_EQ(day_text_from_ymd(27, 5, 6), "0027-05-06");
  for (auto [y, m, d] : {std::tuple<int64_t, int64_t, int64_t>{2026, 2, 29}, {2026, 4, 31}, {2026, 13, 1},
                         {2026, 0, 1}, {2026, 1, 0}, {2026, 1, 32}, {10000, 1, 1}, {-1, 1, 1},
                         {kI64Max, 1, 1}, {2026, kI64Min, 1}})
    EXPECT_FALSE(day_text_from_ymd(y, m, d)) << y << "-" << m << "-" << d;
}

TEST(RelativeDayLabel, FromTodayOn2026_06_10) {
  using K = RelDay::Kind;
  const std::string_view today = "2026-06-10";
  // The wanted values list kind, days, weekday, date and same_year in that order. Today, tomorrow
  // and yesterday leave the date empty. 16 June, six days ahead, is the last weekday label, and 17
  // June the first plain date.
  struct Case {
    std::string_view day;
    RelDay want;
  } cases[] = {
      {"2026-06-10", {K::Today}},
      {"2026-06-11", {K::Tomorrow}},
      {"2026-06-09", {K::Yesterday}},
      {"2026-06-08", {K::Overdue, 2, 0, "2026-06-08"}},
      {"2025-06-10", {K::Overdue, 365, 0, "2025-06-10"}},
      {"2026-06-12", {K::Weekday, 0, 5, "2026-06-12"}},
      {"2026-06-16", {K::Weekday, 0, 2, "2026-06-16"}},
      {"2026-06-17", {K::Date, 0, 0, "2026-06-17", true}},
      {"2027-01-05", {K::Date, 0, 0, "2027-01-05", false}},
  };
  for (auto& c : cases) EXPECT_EQ(relative_day_label(c.day, today), c.want) << c.day;
  // Either argument being invalid is enough to give none.
  EXPECT_FALSE(relative_day_label("2026-13-01", today));
  EXPECT_FALSE(relative_day_label("2026-06-10", "2026-6-10"));
  // Across New Year a day two to six days ahead is still a weekday.
  EXPECT_EQ(relative_day_label("2027-01-02", "2026-12-30")->kind, K::Weekday);
}

}  // namespace
}  // namespace bx::days
