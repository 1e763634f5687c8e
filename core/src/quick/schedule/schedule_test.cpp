#include "quick/schedule/schedule.h"

#include <gtest/gtest.h>

#include "quick/test_clock.h"

namespace bx::quick {
namespace {

using test::utc;

// Paris time; `now` in UTC.
std::optional<QuickSchedule> schedule(std::string_view text, std::string_view now,
                                      std::vector<std::string> kept = {}) {
  const QuickClock clock{&test::paris(), utc(now), std::nullopt};
  return build_schedule(text, "2026-06-10", kept, &clock);
}

TEST(BuildSchedule, InvalidTodayGivesNothing) {
  const QuickClock clock{&test::paris(), utc("2026-06-10 08:00"), std::nullopt};
  EXPECT_FALSE(build_schedule("tomorrow at 5pm", "2026-6-10", {}, &clock));
  EXPECT_FALSE(build_schedule("tomorrow", "", {}, nullptr));
  // A clock beyond the four-digit years has no local day to read from.
  const QuickClock far{&test::paris(), int64_t(400000) * 365 * 86400000, std::nullopt};
  EXPECT_FALSE(build_schedule("tonight at 9", "2026-06-10", {}, &far));
  // The last day of the years rolls nowhere.
  const QuickClock last{&test::paris(), utc("9999-12-31 22:30"), std::nullopt};
  const auto s = build_schedule("at 9am", "9999-12-31", {}, &last);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->due, "");
  EXPECT_EQ(s->issue, TimeIssue::Missing);
}

TEST(BuildSchedule, AClockWithoutADayRollsOnceItHasPassed) {
  // 09:00 in Paris is 07:00 UTC.
  auto s = schedule("call at 9am", "2026-06-10 08:00");
  EXPECT_EQ(s->due, "2026-06-11");
  EXPECT_EQ(s->reminder, utc("2026-06-11 07:00"));
  EXPECT_TRUE(s->timed);
  EXPECT_EQ(schedule("call at 9am", "2026-06-10 06:59:59")->reminder, utc("2026-06-10 07:00"));
  EXPECT_EQ(schedule("call at 9am", "2026-06-10 07:00:30")->reminder, utc("2026-06-10 07:00"));

  // 3点 may be 03:00 or 15:00: the first that is still ahead.
  s = schedule("3点", "2026-06-10 08:00");
  EXPECT_EQ(s->reminder, utc("2026-06-10 13:00"));
  EXPECT_EQ(s->hour, 15);
  s = schedule("3点", "2026-06-10 14:00");
  EXPECT_EQ(s->due, "2026-06-11");
  EXPECT_EQ(s->reminder, utc("2026-06-11 01:00"));
  EXPECT_EQ(s->hour, 3);

  s = schedule("every day at 9am", "2026-06-10 08:00");
  EXPECT_EQ(s->due, "2026-06-11");
  EXPECT_EQ(s->reminder, utc("2026-06-11 07:00"));
  EXPECT_EQ(s->repeat, "FREQ=DAILY");
  EXPECT_EQ(s->phrase_key, "every day at 9am");

  // 23:30 in Paris: two hours on is tomorrow.
  s = schedule("in 2 hours", "2026-06-10 21:30");
  EXPECT_EQ(s->due, "2026-06-11");
  EXPECT_EQ(s->reminder, utc("2026-06-10 23:30"));
  EXPECT_EQ(std::pair(s->hour, s->minute), std::pair(uint8_t(1), uint8_t(30)));
  EXPECT_FALSE(s->issue);
}

TEST(BuildSchedule, DatedClocks) {
  auto s = schedule("tomorrow at 5pm", "2026-06-10 08:00");
  EXPECT_EQ(std::pair(s->start, s->end), std::pair(size_t(0), size_t(15)));
  EXPECT_EQ(s->reminder, utc("2026-06-11 15:00"));
  s = schedule("5pm tomorrow", "2026-06-10 08:00");
  EXPECT_EQ(s->phrase_key, "5pm tomorrow");

  // The offset in force on the day itself, not today's.
  EXPECT_EQ(schedule("tomorrow at 9am", "2026-03-28 09:00")->reminder, utc("2026-03-29 07:00"));

  // A dated clock in the past keeps its day and time and reports it.
  s = schedule("2026-06-01 at 9:15", "2026-06-10 08:00");
  EXPECT_EQ(s->due, "2026-06-01");
  EXPECT_FALSE(s->reminder);
  EXPECT_EQ(s->issue, TimeIssue::Passed);
  EXPECT_EQ(std::pair(s->hour, s->minute), std::pair(uint8_t(9), uint8_t(15)));

  // A wall time that the change to summer time skips.
  s = schedule("tomorrow at 2:30", "2026-03-28 09:00");
  EXPECT_EQ(s->issue, TimeIssue::Missing);
  EXPECT_EQ(s->due, "2026-03-29");
  EXPECT_EQ(std::pair(s->hour, s->minute), std::pair(uint8_t(2), uint8_t(30)));

  // 02:30 happens twice on 2026-10-25 (00:30 and 01:30 UTC).
  EXPECT_EQ(schedule("today at 2:30", "2026-10-25 00:00")->reminder, utc("2026-10-25 00:30"));
  EXPECT_EQ(schedule("today at 2:30", "2026-10-25 01:00")->issue, TimeIssue::Passed);
  s = schedule("今天2点半", "2026-10-25 01:00");  // may also be 14:30: the first still ahead
  EXPECT_EQ(s->reminder, utc("2026-10-25 01:30"));
  EXPECT_EQ(schedule("今天2点半", "2026-10-25 02:00")->reminder, utc("2026-10-25 13:30"));
}

TEST(BuildSchedule, KeptPhrasesAndSpans) {
  // The kept date of "meet tomorrow at 5pm" leaves the clock alone.
  auto s = schedule("meet tomorrow at 5pm", "2026-06-10 08:00", {"5:tomorrow"});
  EXPECT_EQ(s->phrase_key, "at 5pm");
  EXPECT_EQ(s->due, "2026-06-10");
  EXPECT_EQ(schedule("meet tomorrow at 5pm", "2026-06-10 16:00", {"5:tomorrow"})->due, "2026-06-11");
  // A phrase without a position drops every reading with that text.
  EXPECT_EQ(schedule("tomorrow or TOMORROW at 5pm", "2026-06-10 08:00", {" Tomorrow "})->phrase_key, "at 5pm");
  // Positions count UTF-16 code units: the emoji counts two.
  EXPECT_EQ(schedule("😀 tomorrow 5pm", "2026-06-10 08:00", {"3:tomorrow"})->phrase_key, "5pm");
  // A position inside a character, beyond the text or over another phrase keeps nothing.
  for (std::string kept : {"1:tomorrow", "99:tomorrow", "99999999999999999999999:tomorrow", "4:tomorrow"})
    EXPECT_EQ(schedule("😀 tomorrow", "2026-06-10 08:00", {kept})->phrase_key, "tomorrow") << kept;
  EXPECT_FALSE(schedule("tomorrow", "2026-06-10 08:00", {"0:tomorrow"}));
  EXPECT_EQ(byte_offset_of_utf16("a😀b", 3), 5u);
  EXPECT_EQ(byte_offset_of_utf16("a😀b", 4), 6u);
  EXPECT_FALSE(byte_offset_of_utf16("a😀b", 2));
  EXPECT_FALSE(byte_offset_of_utf16("a😀b", 5));
}

TEST(BuildSchedule, WithoutAClockOnlyDates) {
  auto s = build_schedule("call tomorrow at 5pm", "2026-06-10", {}, nullptr);
  EXPECT_EQ(s->due, "2026-06-11");
  EXPECT_EQ(s->phrase_key, "tomorrow");
  EXPECT_FALSE(s->timed);
  EXPECT_FALSE(s->reminder);
  EXPECT_FALSE(build_schedule("call at 5pm", "2026-06-10", {}, nullptr));
}

TEST(BuildSchedule, ExtremeClocksStayDefined) {
  for (int64_t now : {INT64_MIN, INT64_MIN + 1, int64_t(-1), INT64_MAX}) {
    const QuickClock clock{&test::paris(), now, std::nullopt};
    for (std::string_view text : {"call at 9am tomorrow", "in 2 hours", "3点", "every day at 7am"})
      (void)build_schedule(text, "2026-06-10", {}, &clock);
  }
}

}  // namespace
}  // namespace bx::quick
