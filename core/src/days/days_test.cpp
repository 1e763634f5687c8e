#include <gtest/gtest.h>

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"

namespace bx::days {
namespace {

TEST(Days, CivilRoundTripsAcrossEras) {
  for (int64_t n : {int64_t(-800000), int64_t(-719468), int64_t(-1), int64_t(0), int64_t(59),
                    int64_t(11016), int64_t(2932896), int64_t(100000000),
                    // either side of where the 32-bit path ends
                    (int64_t(1) << 30) - 719469, (int64_t(1) << 30) - 719468}) {
    const Civil c = civil_from_days(n);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), n) << n;
  }
  EXPECT_EQ(civil_from_days(0), (Civil{1970, 1, 1}));
  EXPECT_EQ(civil_from_days(-1), (Civil{1969, 12, 31}));
  EXPECT_EQ(days_from_civil(2000, 3, 1) - days_from_civil(2000, 2, 28), 2);
}

TEST(Days, DayTexts) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"2024-02-29", true},  {"2026-02-29", false}, {"2026-13-01", false}, {"2026-00-10", false},
      {"2026-04-31", false}, {"2026-04-30", true},  {"0000-01-01", true},  {"2026-1-01", false},
      {"2026/01/01", false}, {"+026-01-01", false}, {"2026-01-01 ", false}, {"", false},
      // bytes just past '9' and just before '0' in each field
      {"202:-01-01", false}, {"2026-0?-01", false}, {"2026-01-0:", false}, {"2026-/1-01", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_valid_day(c.text), c.valid) << c.text;
  EXPECT_EQ(format_day(*parse_day("2024-02-29")), "2024-02-29");
  EXPECT_EQ(format_day(days_from_civil(12345, 6, 7)), "12345-06-07");
  EXPECT_EQ(format_day(days_from_civil(-5, 1, 1)), "-005-01-01");
}

TEST(Days, ReadingAndWritingAgainGiveTheSame) {
  // Each thread keeps the last day it read and wrote: repeats, alternations
  // and texts longer than ten bytes all come out as they did the first time.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(format_day(0), "1970-01-01");
    EXPECT_EQ(format_day(days_from_civil(12345, 6, 7)), "12345-06-07");
    EXPECT_EQ(format_day(days_from_civil(12345, 6, 7)), "12345-06-07");
    EXPECT_EQ(format_day(20614), "2026-06-10");
    EXPECT_EQ(format_day(20614), "2026-06-10");
    EXPECT_EQ(parse_day("2026-06-10"), 20614);
    EXPECT_EQ(parse_day("2026-06-10"), 20614);
    EXPECT_EQ(parse_day("2026-06-31"), std::nullopt);
    EXPECT_EQ(parse_day("2026-06-31"), std::nullopt);
    EXPECT_EQ(parse_day(std::string_view("\0\0\0\0\0\0\0\0\0\0", 10)), std::nullopt);
    // Two and three texts in turn.
    for (int turn = 0; turn < 3; ++turn) {
      EXPECT_EQ(parse_day("2026-06-11"), 20615);
      EXPECT_EQ(parse_day("2026-06-10"), 20614);
      if (turn > 0) {
        EXPECT_EQ(parse_day("2026-02-30"), std::nullopt);
      }
    }
  }
}

TEST(Days, LocalDayFloorsBefore1970AndNeverOverflows) {
  EXPECT_EQ(local_day_text(-1, 0), "1969-12-31");
  EXPECT_EQ(local_day_text(0, 0), "1970-01-01");
  // 00:30 UTC is still the previous day at UTC-60 minutes.
  EXPECT_EQ(local_day_text(30 * 60000, -60), "1969-12-31");
  EXPECT_EQ(local_day_text(86400000 - 1, 0), "1970-01-01");
  local_day_number(kI64Max, 1440);  // saturates instead of overflowing
  local_day_number(kI64Min, -1440);
  EXPECT_EQ(weekday_sunday0(0), 4u);   // Thursday
  EXPECT_EQ(weekday_sunday0(-1), 3u);  // Wednesday
  EXPECT_EQ(weekday_monday0(-3), 0u);  // Monday 1969-12-29
  EXPECT_LT(weekday_sunday0(kI64Min), 7u);
}

}  // namespace
}  // namespace bx::days
