/*
 * Tests the step from one occurrence to the next in three ways. Tables of fixed dates go through
 * check, which takes the preferred day from the series' start. A walk over five years of days
 * compares the engine with simple predicates that pick days by themselves. The last tests run
 * series through next_in_series, feeding each returned day and rule into the next call, and try
 * the day helpers the engine builds on.
 */
#include "repeat/next.h"

#include <gtest/gtest.h>

#include <functional>

#include "days/civil.h"
#include "days/day.h"
#include "repeat/rule/parse.h"

namespace bx::repeat {
namespace {

// A series that started on `start` (whose day of month is the preferred
// day), stepping on from the occurrence on `after`.
struct Case {
  const char* rule;
  const char* start;
  const char* after;
  const char* want;  // "" for no next day
};

// `start` gives only the preferred day and `after` is the anchor, so a row can begin at an
// occurrence that was already clamped: started on the 31st, now on 2026-02-28, next on 2026-03-31.
void check(const Case& c) {
  EXPECT_EQ(next_occurrence(c.after, c.rule, day_of_month_of(c.start)), c.want)
      << c.rule << " from " << c.after << " (started " << c.start << ")";
}

TEST(NextOccurrence, DailyAndWeekly) {
  // The interval counts only when a step leaves the week: with INTERVAL=2 Monday the 5th still
  // leads to Wednesday the 7th, but Friday the 9th leads to the 19th. 2026-01-11 is a Sunday, day
  // 6 of its week, so the Monday after it is 14 - 6 = 8 days on.
  const Case cases[] = {
      {"FREQ=DAILY;INTERVAL=3", "2026-01-30", "2026-01-30", "2026-02-02"},
      {"FREQ=DAILY", "2024-02-28", "2024-02-28", "2024-02-29"},
      {"RRULE:FREQ=DAILY", "2025-12-31", "2025-12-31", "2026-01-01"},
      {"FREQ=WEEKLY", "2026-01-07", "2026-01-07", "2026-01-14"},
      {"FREQ=WEEKLY;INTERVAL=2", "2026-01-07", "2026-01-07", "2026-01-21"},
      {"FREQ=WEEKLY;BYDAY=MO", "2026-01-07", "2026-01-07", "2026-01-12"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "2026-01-05", "2026-01-05", "2026-01-07"},
      {"FREQ=WEEKLY;BYDAY=FR,WE,MO,MO", "2026-01-05", "2026-01-09", "2026-01-12"},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "2026-01-05", "2026-01-11", "2026-01-12"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR", "2026-01-05", "2026-01-09", "2026-01-19"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR", "2026-01-05", "2026-01-05", "2026-01-07"},
      // Weeks begin on Monday whatever WKST says: the Sunday closes its week.
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO;WKST=SU", "2026-01-11", "2026-01-11", "2026-01-19"},
      {"FREQ=WEEKLY;BYDAY=SA", "2025-12-27", "2025-12-27", "2026-01-03"},
  };
  for (const Case& c : cases) check(c);
}

TEST(NextOccurrence, MonthEndsClampAndReturnToThePreferredDay) {
  // Clamping works on the target month alone: 2025-12-31 plus 14 months falls in February 2027 and
  // becomes the 28th. With BYMONTHDAY=-2, 2026-02-27 is itself the second to last day, so the
  // search moves on to 2026-03-30.
  const Case cases[] = {
      {"FREQ=MONTHLY", "2026-01-31", "2026-01-31", "2026-02-28"},
      {"FREQ=MONTHLY", "2026-01-31", "2026-02-28", "2026-03-31"},
      {"FREQ=MONTHLY", "2026-02-28", "2026-02-28", "2026-03-28"},
      {"FREQ=MONTHLY", "2024-01-30", "2024-01-30", "2024-02-29"},
      {"FREQ=MONTHLY;INTERVAL=3", "2025-11-30", "2025-11-30", "2026-02-28"},
      {"FREQ=MONTHLY;INTERVAL=14", "2025-12-31", "2025-12-31", "2027-02-28"},
      {"FREQ=YEARLY", "2024-02-29", "2024-02-29", "2025-02-28"},
      {"FREQ=YEARLY", "2024-02-29", "2027-02-28", "2028-02-29"},
      {"FREQ=YEARLY;UNTIL=20300101", "2026-03-15", "2026-03-15", "2027-03-15"},
      // BYMONTHDAY is clamped into the month rather than skipping it.
      {"FREQ=MONTHLY;BYMONTHDAY=15", "2026-01-10", "2026-01-10", "2026-01-15"},
      {"FREQ=MONTHLY;BYMONTHDAY=15", "2026-01-15", "2026-01-15", "2026-02-15"},
      {"FREQ=MONTHLY;BYMONTHDAY=31", "2026-03-31", "2026-03-31", "2026-04-30"},
      {"FREQ=MONTHLY;BYMONTHDAY=30", "2026-01-30", "2026-01-30", "2026-02-28"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "2026-01-31", "2026-01-31", "2026-02-28"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "2024-01-31", "2024-01-31", "2024-02-29"},
      {"FREQ=MONTHLY;BYMONTHDAY=-31", "2026-01-31", "2026-01-31", "2026-02-01"},
      {"FREQ=MONTHLY;BYMONTHDAY=-2", "2026-02-27", "2026-02-27", "2026-03-30"},
      // A yearly rule tied to a month keeps the anchor's own day, not the
      // preferred one.
      {"FREQ=YEARLY;BYMONTH=3", "2026-01-15", "2026-01-15", "2026-03-15"},
      {"FREQ=YEARLY;BYMONTH=3", "2026-03-15", "2026-03-15", "2027-03-15"},
      {"FREQ=YEARLY;BYMONTH=2", "2026-01-31", "2026-01-31", "2026-02-28"},
      {"FREQ=YEARLY;BYMONTH=2", "2026-01-31", "2026-02-28", "2027-02-28"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "2024-02-29", "2024-02-29", "2025-02-28"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1", "2027-02-28", "2027-02-28", "2028-02-29"},
      {"FREQ=YEARLY;INTERVAL=2;BYMONTH=1", "2026-06-10", "2026-06-10", "2028-01-10"},
  };
  for (const Case& c : cases) check(c);
}

TEST(NextOccurrence, OrdinalsAndPositions) {
  // Ordinals that a month lacks skip it, unlike BYMONTHDAY. -5MO needs five Mondays: March 2026
  // has them from the 2nd, April and May have four each, so June 1 is next. In the mixed row
  // February offers Friday the 6th and its last Sunday, the 22nd, and the 6th wins.
  const Case cases[] = {
      {"FREQ=MONTHLY;BYDAY=-1FR", "2026-01-30", "2026-01-30", "2026-02-27"},
      {"FREQ=MONTHLY;BYDAY=-2MO", "2026-01-19", "2026-01-19", "2026-02-16"},
      {"FREQ=MONTHLY;BYDAY=-5MO", "2026-03-02", "2026-03-02", "2026-06-01"},
      {"FREQ=MONTHLY;BYDAY=5MO", "2026-01-05", "2026-01-05", "2026-03-30"},
      {"FREQ=MONTHLY;BYDAY=1MO,-1MO", "2026-01-05", "2026-01-05", "2026-01-26"},
      {"FREQ=MONTHLY;BYDAY=-1MO,1MO", "2026-01-26", "2026-01-26", "2026-02-02"},
      {"FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU", "2026-01-13", "2026-01-13", "2026-03-10"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-01-15", "2026-01-15", "2026-01-30"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-01-30", "2026-01-30", "2026-02-27"},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1", "2026-02-02", "2026-02-02", "2026-03-02"},
      {"FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=1,-1", "2026-01-03", "2026-01-03", "2026-01-31"},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5", "2026-01-05", "2026-01-05", "2026-03-30"},
      // Ordinals and positions together: the earliest of both.
      {"FREQ=MONTHLY;BYDAY=SU,1FR;BYSETPOS=-1", "2026-01-25", "2026-01-25", "2026-02-06"},
      {"FREQ=YEARLY;BYMONTH=2;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-02-27", "2026-02-27",
       "2027-02-26"},
      // Without BYMONTH a yearly ordinal stays in the anchor's month.
      {"FREQ=YEARLY;BYDAY=1MO", "2026-06-15", "2026-06-15", "2027-06-07"},
      {"FREQ=YEARLY;BYDAY=1MO", "2026-05-01", "2026-05-01", "2026-05-04"},
      {"FREQ=YEARLY;BYDAY=1MO", "2026-05-20", "2026-05-20", "2027-05-03"},
  };
  for (const Case& c : cases) check(c);
}

TEST(NextOccurrence, NoNextDay) {
  // The empty text stands for several causes: a rule or anchor that does not read, a search that
  // runs out of periods, and a day past the last year. From 9001 a step of 999 years reaches 10000
  // and fails, while from 9000 it reaches 9999 and holds.
  const Case cases[] = {
      {"FREQ=HOURLY", "2026-01-01", "2026-01-01", ""},
      {"FREQ=DAILY;", "2026-01-01", "2026-01-01", ""},
      {"FREQ=DAILY", "2026-01-01", "2026-1-01", ""},
      {"FREQ=DAILY", "2026-01-01", "", ""},
      // Four years of periods find nothing: February is never leap here.
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYDAY=5MO", "2026-02-01", "2026-02-01", ""},
      // Day texts end at 9999-12-31.
      {"FREQ=DAILY", "9999-12-31", "9999-12-31", ""},
      {"FREQ=WEEKLY;BYDAY=MO", "9999-12-31", "9999-12-31", ""},
      {"FREQ=YEARLY;INTERVAL=999", "9001-01-01", "9001-01-01", ""},
      {"FREQ=YEARLY;INTERVAL=999", "9000-01-01", "9000-01-01", "9999-01-01"},
      {"FREQ=MONTHLY;INTERVAL=999;BYDAY=5MO", "9980-01-31", "9980-01-31", ""},
      {"FREQ=MONTHLY;BYDAY=-1FR", "9999-12-31", "9999-12-31", ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(NextOccurrence, AnchorIsReadByShape) {
  // Callers pass real days; a day past the month's end just runs on.
  EXPECT_EQ(next_occurrence("2026-02-30", "FREQ=DAILY", 0), "2026-03-03");
  // The day is clamped in the target month only, so 30 February gives 30 March.
  EXPECT_EQ(next_occurrence("2026-02-30", "FREQ=MONTHLY", 0), "2026-03-30");
  // Month 13 of 2026 counts as January 2027, and one month is added to that.
  EXPECT_EQ(next_occurrence("2026-13-05", "FREQ=MONTHLY", 0), "2027-02-05");
  // Month 0 makes period 0 December 2025, which lies before the anchor's written year and offers
  // nothing; period 1 is January 2026.
  EXPECT_EQ(next_occurrence("2026-00-00", "FREQ=MONTHLY;BYMONTHDAY=1", 0), "2026-01-01");
  EXPECT_EQ(next_occurrence("2026-13-05", "FREQ=YEARLY;BYMONTH=2", 0), "2027-02-05");
  // Without BYMONTH each period asks for month 13 of its year, which has no days, so the whole
  // search comes up empty.
  EXPECT_EQ(next_occurrence("2026-13-05", "FREQ=YEARLY;BYDAY=1MO", 0), "");
  EXPECT_EQ(next_occurrence("2026-01-31", "FREQ=MONTHLY", 32), "2026-02-28");  // not a preferred day
}

// A naive oracle: walk day by day and take the first day the rule picks.
// It holds for rules where the engine and RFC 5545 agree.
TEST(NextOccurrence, AgreesWithADayByDayWalk) {
  using Pick = std::function<bool(int64_t)>;
  auto civil = [](int64_t d) { return days::civil_from_days(d); };
  // Counts from Monday as 0, so 4 is Friday and 6 is Sunday.
  auto wd = [](int64_t d) { return days::weekday_monday0(d); };
  auto dim = [&](int64_t d) { return days::days_in_month(civil(d).year, civil(d).month); };
  // Each predicate decides from the day alone whether the rule picks it. An ordinal is (day + 6) /
  // 7, which is 2 for days 8 to 14; the last Friday is one where seven days more would pass the
  // month's end.
  const struct {
    const char* rule;
    Pick pick;
  } rules[] = {
      {"FREQ=MONTHLY;BYDAY=-1FR", [&](int64_t d) { return wd(d) == 4 && civil(d).day + 7 > dim(d); }},
      {"FREQ=MONTHLY;BYDAY=2TU", [&](int64_t d) { return wd(d) == 1 && (civil(d).day + 6) / 7 == 2; }},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
       [&](int64_t d) {
         // A day is the last of Monday to Friday when the rest of its month holds none of them.
         if (wd(d) > 4) return false;
         for (int64_t n = d + 1; civil(n).month == civil(d).month; ++n)
           if (wd(n) <= 4) return false;
         return true;
       }},
      {"FREQ=MONTHLY;BYMONTHDAY=15", [&](int64_t d) { return civil(d).day == 15; }},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", [&](int64_t d) { return civil(d).day == dim(d); }},
      {"FREQ=WEEKLY;BYDAY=TU,SU", [&](int64_t d) { return wd(d) == 1 || wd(d) == 6; }},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1",
       [&](int64_t d) { return civil(d).month == 2 && civil(d).day == dim(d); }},
  };
  // The span takes in the leap years 2024 and 2028, so the end of February is tried at both
  // lengths.
  const int64_t first = *days::parse_day("2023-12-01"), last = *days::parse_day("2028-12-31");
  for (const auto& r : rules) {
    const auto rule = parse_recurrence(r.rule);
    ASSERT_TRUE(rule.ok()) << r.rule;
    // No pick has been met while `want` is still `first`, which is never after an anchor in the
    // span.
    int64_t want = first;
    // Going backwards, `want` is always the nearest pick after the anchor, so one look at the
    // following day is enough for each step.
    for (int64_t anchor = last; anchor >= first; --anchor) {
      if (r.pick(anchor + 1)) want = anchor + 1;
      if (want <= anchor) continue;  // the walk has not reached a pick yet
      const std::string text = days::format_day(anchor);
      ASSERT_EQ(next_occurrence(text, r.rule, 0), days::format_day(want)) << r.rule << " from " << text;
    }
  }
}

TEST(NextInSeries, CountRunsOutAndUntilIsInclusive) {
  EXPECT_EQ(next_in_series("2026-01-01", "FREQ=DAILY;COUNT=3", 1),
            (SeriesStep{"2026-01-02", "FREQ=DAILY;COUNT=2"}));
  EXPECT_EQ(next_in_series("2026-01-01", "FREQ=DAILY;COUNT=1", 1), std::nullopt);

  // COUNT=3 is this occurrence and two more.
  std::string day = "2026-01-30", rule = "FREQ=MONTHLY;COUNT=3;BYMONTHDAY=-1";
  std::vector<std::string> seen = {day};
  // Day and rule both move on with each step, so COUNT falls from 3 to 2 to 1 and the next call
  // returns none.
  while (auto step = next_in_series(day, rule, 30)) {
    day = step->day;
    rule = step->rule;
    seen.push_back(day);
    // Ends the loop if COUNT should ever fail to run out.
    ASSERT_LT(seen.size(), 10u);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2026-01-30", "2026-01-31", "2026-02-28"}));
  // COUNT keeps its place in the text, and the parts around it stay as written.
  EXPECT_EQ(rule, "FREQ=MONTHLY;COUNT=1;BYMONTHDAY=-1");

  // The UNTIL day itself still counts: Friday 2026-01-09 is reached with UNTIL=20260109 but not
  // with 20260108. The check looks at the clamped day, so from January 31 the monthly step lands
  // on February 28 and fails against 20260227.
  const struct {
    const char* rule;
    const char* anchor;
    const char* want;  // "" for none
  } until[] = {
      {"FREQ=DAILY;UNTIL=20260102", "2026-01-01", "2026-01-02"},
      {"FREQ=DAILY;UNTIL=20260102T235959Z", "2026-01-01", "2026-01-02"},
      {"FREQ=DAILY;UNTIL=20260101", "2026-01-01", ""},
      {"FREQ=WEEKLY;BYDAY=MO,FR;UNTIL=20260109", "2026-01-05", "2026-01-09"},
      {"FREQ=WEEKLY;BYDAY=MO,FR;UNTIL=20260108", "2026-01-05", ""},
      {"FREQ=MONTHLY;UNTIL=20260228", "2026-01-31", "2026-02-28"},
      {"FREQ=MONTHLY;UNTIL=20260227;COUNT=5", "2026-01-31", ""},
      {"FREQ=DAILY;UNTIL=20261399", "2026-12-30", "2026-12-31"},  // compared as text
      {"FREQ=DAILY;UNTIL=20261399", "2026-12-31", ""},
  };
  for (const auto& c : until) {
    // Preferred day 0 means none, so monthly steps use the anchor's own day.
    const auto step = next_in_series(c.anchor, c.rule, 0);
    EXPECT_EQ(step ? step->day : "", c.want) << c.rule << " from " << c.anchor;
    if (step) {
      // The rows that yield a step have no COUNT, so their rule must come back unchanged.
      EXPECT_EQ(step->rule, c.rule);
    }
  }
  EXPECT_EQ(next_in_series("2026-01-01", "FREQ=HOURLY;COUNT=3", 1), std::nullopt);
  EXPECT_EQ(next_in_series("2026-1-01", "FREQ=DAILY;COUNT=3", 1), std::nullopt);
}

TEST(SeriesDays, DifferencesAndDaysOfMonth) {
  // The result is second minus first, so it is negative when the second day is earlier.
  EXPECT_EQ(date_diff_days("2026-03-01", "2026-02-27"), -2);
  EXPECT_EQ(date_diff_days("2024-02-28", "2024-03-01"), 2);
  // The unreadable text counts as day 0, which leaves the ten days from 1970-01-01 to 1970-01-11.
  EXPECT_EQ(date_diff_days("not a day", "1970-01-11"), 10);
  EXPECT_EQ(day_of_month_of("2026-01-31"), 31u);
  // Nine bytes do not have the shape of a day, and 0 is also no preferred day.
  EXPECT_EQ(day_of_month_of("2026-01-3"), 0u);
  EXPECT_EQ(anchor_plus_days(*parse_anchor_date("2026-12-31"), 1), "2027-01-01");
  EXPECT_EQ(anchor_plus_days(*parse_anchor_date("9999-12-31"), 1), "");
  // The sum would pass the range of int64_t, which is caught before the check on years; the line
  // above fails on the years alone.
  EXPECT_EQ(anchor_plus_days(*parse_anchor_date("2026-01-01"), INT64_MAX), "");
  EXPECT_EQ(days::format_day(days::kFirstDay), "0000-01-01");
  EXPECT_EQ(days::format_day(days::kLastDay), "9999-12-31");
}

}  // namespace
}  // namespace bx::repeat
