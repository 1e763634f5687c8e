// Arithmetic on day texts: calendar parts, differences, weekdays and sums.
// Every result that is a day text is a valid one (a four-digit year), so a
// sum that leaves the years 0000..9999 gives no day rather than a text that
// no reader would take back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "days/civil.h"

namespace bx::days {

// (year, month, day) of a valid day text.
std::optional<Civil> day_ymd(std::string_view text);

// The day text of a real date whose year has four digits; none otherwise
// (month 13, 31 April, 29 February of a common year, year 10000).
std::optional<std::string> day_text_from_ymd(int64_t year, int64_t month, int64_t day);
// The same date as a day number.
std::optional<int64_t> day_number_from_ymd(int64_t year, int64_t month, int64_t day);

// The day text of a day number inside the years 0000..9999; none outside.
std::optional<std::string> day_text(int64_t day_number);
// The day numbers of 0000-01-01 and 9999-12-31.
inline constexpr int64_t kFirstDay = -719528;
inline constexpr int64_t kLastDay = 2932896;

// The day number itself inside the years 0000..9999; none outside.
inline std::optional<int64_t> day_in_range(int64_t day_number) {
  if (day_number < kFirstDay || day_number > kLastDay) return std::nullopt;
  return day_number;
}

// Second minus first in days; 0 when either text is invalid.
int64_t days_between(std::string_view first, std::string_view second);

// Weekday of a day text, 0 = Sunday .. 6 = Saturday; 0 when invalid.
unsigned weekday_of_day(std::string_view text);

// The day text `count` days after `text` (before, when negative); the empty
// text when the input is invalid or the sum leaves the four-digit years.
std::string add_days(std::string_view text, int64_t count);

}  // namespace bx::days
