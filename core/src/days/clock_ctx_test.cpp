/*
 * Checks the clock-derived days and instants on both sides of UTC, at day boundaries and at the
 * ends of the int64 range. Most cases pair a local time with the UTC instant it must equal, built
 * by the utc helper.
 */
#include "days/clock_ctx.h"

#include <gtest/gtest.h>

#include "base/checked.h"
#include "days/day.h"
#include "days/test_support.h"

namespace bx::days {
namespace {

using testing::kDay;
using testing::kHour;
using testing::utc;

TEST(ClockCtx, LocalTodayFloors) {
  // One millisecond before the 10th ends in UTC, plus 60 minutes, is already the 11th locally.
  EXPECT_EQ(local_today({utc("2026-06-10", 24) - 1, 60}), "2026-06-11");
  EXPECT_EQ(local_today({-1, 0}), "1969-12-31");
  EXPECT_EQ(local_today({utc("2026-06-10", 2), -180}), "2026-06-09");
}

TEST(ClockCtx, LocalMinutesUseTheFixedOffset) {
  // Now is 0 because only the offset enters this conversion.
  const ClockCtx c{0, 120};
  EXPECT_EQ(local_minutes_to_utc_ms(c, "2026-06-10", 9 * 60), utc("2026-06-10", 7));
  EXPECT_EQ(local_minutes_to_utc_ms(c, "2026-06-10", 26 * 60), utc("2026-06-11", 0));
  // -60 minutes less the offset of 120 is -180, three hours before the UTC midnight of the 10th.
  EXPECT_EQ(local_minutes_to_utc_ms(c, "2026-06-10", -60), utc("2026-06-09", 21));
  EXPECT_FALSE(local_minutes_to_utc_ms(c, "2026-06-31", 0));
  // This one overflows when minutes become milliseconds; the next already fails when the offset of
  // -1 is subtracted.
  EXPECT_FALSE(local_minutes_to_utc_ms(c, "2026-06-10", kI64Max));
  EXPECT_FALSE(local_minutes_to_utc_ms({0, -1}, "2026-06-10", kI64Max));
}

TEST(ClockCtx, ClockTextMinutes) {
  EXPECT_EQ(clock_text_minutes("00:00"), 0);
  EXPECT_EQ(clock_text_minutes("08:00"), 480);
  EXPECT_EQ(clock_text_minutes("23:59"), 1439);
  for (std::string_view bad : {"8:00", "24:00", "07:60", "08-00", "08:00 ", "0a:00", ""})
    EXPECT_FALSE(clock_text_minutes(bad)) << bad;
}

TEST(ClockCtx, NextLocalMidnight) {
  // 23:30 local at UTC-5 is 04:30 UTC the next day; midnight comes 30 minutes later.
  const int64_t now = utc("2026-06-11", 4, 30);
  const ClockCtx c{now, -300};
  const int64_t midnight = utc("2026-06-11", 5);
  EXPECT_EQ(next_local_midnight_or(c, std::nullopt), midnight);
  EXPECT_EQ(next_local_midnight_or(c, now + 60000), now + 60000);
  // Now, midnight itself and a past instant all lie outside the open interval, so midnight is the
  // answer.
  EXPECT_EQ(next_local_midnight_or(c, now), midnight);
  EXPECT_EQ(next_local_midnight_or(c, midnight), midnight);
  EXPECT_EQ(next_local_midnight_or(c, now - 1), midnight);
  // Extreme clocks saturate instead of overflowing.
  EXPECT_GT(next_local_midnight_or({kI64Max, 1440}, std::nullopt), 0);
  next_local_midnight_or({kI64Min, -1440}, kI64Min);
  next_local_midnight_or({kI64Min, 1440}, std::nullopt);
}

}  // namespace
}  // namespace bx::days
