/*
 * Exercises the readers through their public functions. Accepted texts go through must_read and
 * are compared field by field. Refused texts form a table that both readers must reject with the
 * same error. Inputs on which the readers differ have tests of their own, which call each reader
 * by name and state both outcomes.
 */
#include "repeat/rule/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bx::repeat {
namespace {

// These three copy a rule's list into a vector, so that it can be compared with a vector written
// out in the test.
std::vector<Weekday> plain(const RepeatRule& r) { return {r.by_day.begin(), r.by_day.end()}; }
std::vector<NthWeekday> nth(const RepeatRule& r) { return {r.by_day_nth.begin(), r.by_day_nth.end()}; }
std::vector<int32_t> pos(const RepeatRule& r) { return {r.by_set_pos.begin(), r.by_set_pos.end()}; }

// A refusal is recorded as a failure with the text and its error code, and a default rule is
// returned so that the remaining checks still run. It calls parse_recurrence, so picker behaviour
// is not seen through it.
RepeatRule must_read(std::string_view text) {
  auto r = parse_recurrence(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : rule_error_code(r.error()));
  return r.ok() ? *r : RepeatRule{};
}

using W = Weekday;

TEST(ParseRule, ReadsEachPart) {
  // Whole rules are compared, so the prefix may leave no trace in any field that equality covers.
  EXPECT_EQ(must_read("FREQ=DAILY"), must_read("RRULE:FREQ=DAILY"));

  // FREQ stands last on purpose: no part may depend on the frequency having been read before it.
  RepeatRule r = must_read("BYDAY=MO,WE;INTERVAL=2;FREQ=WEEKLY");
  EXPECT_EQ(r.freq, Freq::weekly);
  EXPECT_EQ(r.interval, 2u);
  EXPECT_EQ(plain(r), (std::vector<W>{W::mo, W::we}));

  r = must_read("FREQ=WEEKLY;BYDAY=FR,,MO,FR,");  // empty items skipped, duplicates kept
  EXPECT_EQ(plain(r), (std::vector<W>{W::fr, W::mo, W::fr}));
  // An empty list is a valid value and leaves the rule without days.
  EXPECT_TRUE(must_read("FREQ=WEEKLY;BYDAY=").by_day.empty());

  // Covers an ordinal without sign, with either sign, and with a leading zero; 5 is the largest
  // accepted.
  r = must_read("FREQ=MONTHLY;BYDAY=1MO,+2TU,-1FR,05SU");
  EXPECT_EQ(nth(r), (std::vector<NthWeekday>{{1, W::mo}, {2, W::tu}, {-1, W::fr}, {5, W::su}}));

  // One BYDAY value feeds two lists: the five plain days, which BYSETPOS needs, and the -1SA. The
  // empty position between the commas is skipped.
  r = must_read("FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR,-1SA;BYSETPOS=-1,,2");
  EXPECT_EQ(plain(r).size(), 5u);
  EXPECT_EQ(nth(r), (std::vector<NthWeekday>{{-1, W::sa}}));
  EXPECT_EQ(pos(r), (std::vector<int32_t>{-1, 2}));

  EXPECT_EQ(must_read("FREQ=MONTHLY;BYMONTHDAY=-1").by_month_day, -1);
  // Leading zeros do not change the value, and 31 is the upper limit.
  EXPECT_EQ(must_read("FREQ=MONTHLY;BYMONTHDAY=031").by_month_day, 31);
  EXPECT_EQ(must_read("FREQ=YEARLY;BYMONTH=03").by_month, 3);

  // The three accepted lengths are 8, 15 and 16; each yields the same date because the time is
  // dropped.
  for (const char* until : {"20261231", "20261231T235959", "20261231T235959Z"})
    EXPECT_EQ(must_read(std::string("FREQ=DAILY;UNTIL=") + until).until, "2026-12-31") << until;
  // Only the shape is checked; the calendar is not.
  EXPECT_EQ(must_read("FREQ=DAILY;UNTIL=20261399").until, "2026-13-99");

  EXPECT_EQ(must_read("FREQ=DAILY;COUNT=007").count, 7);
  // The largest signed 64-bit value is still read exactly, without the picker's cap.
  EXPECT_EQ(must_read("FREQ=DAILY;COUNT=9223372036854775807").count, INT64_MAX);
}

TEST(ParseRule, RefusesWithTheFailedCheck) {
  // Some texts break more than one rule, so the expected error also fixes the order of the checks.
  // "freq=DAILY" lacks FREQ too but stops at the unknown key, and "FREQ=DAILY;BYDAY=MO" is refused
  // as daily before the missing BYSETPOS is considered.
  struct Case {
    const char* text;
    RuleError error;
  } cases[] = {
      {"", RuleError::empty_rule},
      {"RRULE:", RuleError::part_without_value},
      {"FREQ=DAILY;", RuleError::part_without_value},
      {";FREQ=DAILY", RuleError::part_without_value},
      {"FREQ=DAILY;;COUNT=2", RuleError::part_without_value},
      {"FREQ", RuleError::part_without_value},
      {"rrule:FREQ=DAILY", RuleError::unknown_key},
      {"freq=DAILY", RuleError::unknown_key},
      {"=DAILY", RuleError::unknown_key},
      {"FREQ=DAILY;X-NAME=1", RuleError::unknown_key},
      {"FREQ=DAILY;BYHOUR=9", RuleError::unknown_key},
      {"FREQ=DAILY;COUNT=3;COUNT=4", RuleError::repeated_key},
      {"FREQ=WEEKLY;BYDAY=;BYDAY=MO", RuleError::repeated_key},
      {"INTERVAL=2", RuleError::missing_freq},
      {"FREQ=daily", RuleError::bad_freq},
      {"FREQ=HOURLY", RuleError::bad_freq},
      {"FREQ=DAILY;INTERVAL=0", RuleError::bad_interval},
      {"FREQ=DAILY;INTERVAL=1000", RuleError::bad_interval},
      {"FREQ=DAILY;INTERVAL=-1", RuleError::bad_interval},
      {"FREQ=DAILY;INTERVAL=", RuleError::bad_interval},
      {"FREQ=DAILY;INTERVAL=99999999999999999999", RuleError::bad_interval},
      {"FREQ=MONTHLY;BYDAY=0MO", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYDAY=6MO", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYDAY=+-1MO", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYDAY=100MO", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYDAY=+MO", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYDAY=1mo", RuleError::bad_by_day},
      {"FREQ=WEEKLY;BYDAY=MON", RuleError::bad_by_day},
      {"FREQ=WEEKLY;BYDAY=M", RuleError::bad_by_day},
      {"FREQ=MONTHLY;BYMONTHDAY=0", RuleError::bad_by_month_day},
      {"FREQ=MONTHLY;BYMONTHDAY=32", RuleError::bad_by_month_day},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15", RuleError::bad_by_month_day},
      {"FREQ=MONTHLY;BYMONTHDAY=+5", RuleError::bad_by_month_day},
      {"FREQ=YEARLY;BYMONTH=13", RuleError::bad_by_month},
      {"FREQ=YEARLY;BYMONTH=3,4", RuleError::bad_by_month},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=32", RuleError::bad_by_set_pos},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=1,0", RuleError::bad_by_set_pos},
      {"FREQ=WEEKLY;WKST=mo", RuleError::bad_wkst},
      {"FREQ=WEEKLY;WKST=MO,TU", RuleError::bad_wkst},
      {"FREQ=DAILY;UNTIL=2026-12-31", RuleError::bad_until},
      {"FREQ=DAILY;UNTIL=20261231T2359", RuleError::bad_until},
      {"FREQ=DAILY;UNTIL=20261231Z", RuleError::bad_until},
      {"FREQ=DAILY;UNTIL=2026123", RuleError::bad_until},
      {"FREQ=DAILY;UNTIL=20261231T235959z", RuleError::bad_until},
      {"FREQ=DAILY;COUNT=0", RuleError::bad_count},
      {"FREQ=DAILY;COUNT=", RuleError::bad_count},
      {"FREQ=DAILY;COUNT=+3", RuleError::bad_count},
      {"FREQ=DAILY;COUNT=-3", RuleError::bad_count},
      {"FREQ=DAILY;BYDAY=MO", RuleError::daily_by_parts},
      {"FREQ=DAILY;BYMONTH=1", RuleError::daily_by_parts},
      {"FREQ=DAILY;BYMONTHDAY=1", RuleError::daily_by_parts},
      {"FREQ=WEEKLY;BYDAY=1MO", RuleError::weekly_by_parts},
      {"FREQ=WEEKLY;BYDAY=MO;BYSETPOS=1", RuleError::weekly_by_parts},
      {"FREQ=WEEKLY;BYMONTHDAY=1", RuleError::weekly_by_parts},
      {"FREQ=MONTHLY;BYMONTH=3", RuleError::monthly_by_month},
      {"FREQ=MONTHLY;BYSETPOS=1", RuleError::set_pos_without_days},
      {"FREQ=YEARLY;BYDAY=1MO;BYSETPOS=1", RuleError::set_pos_without_days},
      {"FREQ=MONTHLY;BYDAY=FR", RuleError::days_without_set_pos},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=FR", RuleError::days_without_set_pos},
      {"FREQ=MONTHLY;BYMONTHDAY=1;BYDAY=1MO", RuleError::month_day_with_weekdays},
      {"FREQ=MONTHLY;BYMONTHDAY=1;BYDAY=MO;BYSETPOS=1", RuleError::month_day_with_weekdays},
  };
  for (const Case& c : cases) {
    // A text belongs in this table only if both readers refuse it for the same reason; where they
    // disagree it goes in one of the tests below.
    for (auto* read : {&parse_recurrence, &parse_rule}) {
      auto r = read(c.text);
      // Must be fatal, since the next line reads the error, which exists only after a refusal.
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(rule_error_code(r.error()), rule_error_code(c.error)) << c.text;
    }
  }
}

TEST(ParseRule, PickerReadsIntervalAsWholeDecimalNumber) {
  // The refused rows include whole numbers outside 1..999: "1e3" is 1000 and "0.0" is 0. "1e999"
  // has a valid form but exceeds the range of double. The literal with the no-break space is split
  // before the 5, because a hexadecimal escape would otherwise take that digit as its own.
  struct Case {
    const char* interval;
    uint32_t want;  // 0: refused by the picker too
  } cases[] = {
      {"2.0", 2},
      {"+3", 3},
      {"1e1", 10},
      {"  4\t", 4},
      {"\xc2\xa0" "5\xe3\x80\x80", 5},  // no-break space, ideographic space
      {"9.99e2", 999},
      {".5e1", 5},
      {"2.5", 0},
      {"0.0", 0},
      {"1e3", 0},
      {"inf", 0},
      {"nan", 0},
      {"0x2", 0},
      {"+-2", 0},
      {"2 2", 0},
      {"1e999", 0},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("FREQ=DAILY;INTERVAL=") + c.interval;
    // Holds for every row, also those the picker accepts, because the strict reader takes nothing
    // but digits after an optional minus.
    EXPECT_FALSE(parse_recurrence(text).ok()) << text;
    auto r = parse_rule(text);
    if (c.want == 0) {
      EXPECT_FALSE(r.ok()) << text;
    } else {
      // Fatal, because the interval is read through the result on the next line.
      ASSERT_TRUE(r.ok()) << text;
      EXPECT_EQ(r->interval, c.want) << text;
    }
  }
}

TEST(ParseRule, ReadersDifferOnCountAndWkst) {
  // This is one above the signed maximum, so only the unsigned reader takes it, and it is capped
  // before being stored as signed.
  EXPECT_EQ(parse_rule("FREQ=DAILY;COUNT=9223372036854775808")->count, 4294967295);
  EXPECT_EQ(parse_rule("FREQ=DAILY;COUNT=18446744073709551615")->count, 4294967295);
  // One above the unsigned 64-bit maximum: the picker caps what it can read, but an overflow is
  // still an error.
  EXPECT_FALSE(parse_rule("FREQ=DAILY;COUNT=18446744073709551616").ok());
  EXPECT_FALSE(parse_recurrence("FREQ=DAILY;COUNT=9223372036854775808").ok());
  // One above the cap, read by both: the picker lowers it by one and the other reader keeps it.
  EXPECT_EQ(parse_rule("FREQ=DAILY;COUNT=4294967296")->count, 4294967295);
  EXPECT_EQ(parse_recurrence("FREQ=DAILY;COUNT=4294967296")->count, 4294967296);

  EXPECT_EQ(parse_rule("FREQ=WEEKLY;WKST=SU")->wkst, Weekday::su);
  // The text is accepted and only the value is missing, so the rule looks as if WKST had not been
  // given.
  EXPECT_EQ(parse_recurrence("FREQ=WEEKLY;WKST=SU")->wkst, std::nullopt);
}

TEST(ParseRule, LongListsSpillOutOfTheInlineStorage) {
  std::string text = "FREQ=WEEKLY;BYDAY=";
  // One MO followed by 39 SU, so the first and last entries differ and a lost or shifted element
  // at either end would show.
  for (int i = 0; i < 40; ++i) text += i ? ",SU" : "MO";
  const RepeatRule r = must_read(text);
  ASSERT_EQ(r.by_day.size(), 40u);
  EXPECT_EQ(r.by_day[0], Weekday::mo);
  EXPECT_EQ(r.by_day[39], Weekday::su);
  // The second rule is read afresh with storage of its own, so equality has to compare the
  // elements.
  EXPECT_EQ(r, must_read(text));
}

}  // namespace
}  // namespace bx::repeat
