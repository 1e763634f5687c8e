// Proleptic Gregorian calendar arithmetic on day numbers (days since
// 1970-01-01, which is day 0, a Thursday). Pure functions, valid for every
// int64 day number whose year fits an int64.
#pragma once

#include <cstdint>

namespace bx::days {

struct Civil {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
  bool operator==(const Civil&) const = default;
};

// Day number of (year, month, day). Month and day are taken as given; callers
// that validate compare civil_from_days of the result with the input.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
Civil civil_from_days(int64_t day_number);

bool is_leap_year(int64_t year);
unsigned days_in_month(int64_t year, unsigned month);

// Weekday with 0 = Sunday .. 6 = Saturday.
unsigned weekday_sunday0(int64_t day_number);
// Weekday with 0 = Monday .. 6 = Sunday.
unsigned weekday_monday0(int64_t day_number);

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kDayMs = 86'400'000;

// Local day number of an instant: floor((now + offset_min * 60000) / 86400000),
// saturating for extreme host-given values.
int64_t local_day_number(int64_t now_ms, int64_t utc_offset_min);

}  // namespace bx::days
