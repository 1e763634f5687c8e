// RelDay: how task rows, the task detail and the quick-add preview name a
// day relative to today: today, tomorrow, yesterday, overdue by n days, a
// weekday within the coming week, or a plain date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::days {

struct RelDay {
  enum class Kind : uint8_t { Today, Tomorrow, Yesterday, Overdue, Weekday, Date };
  Kind kind = Kind::Today;
  uint32_t days = 0;      // Overdue: how many days ago, 2 or more
  uint8_t weekday = 0;    // Weekday: 0 = Sunday .. 6 = Saturday
  std::string date;       // Overdue, Weekday, Date: the day text as given
  bool same_year = false; // Date: the day lies in today's year
  bool operator==(const RelDay&) const = default;
};

// The label of `day` seen from `today`; none when either text is invalid.
// Seven days ahead and later is a date, so a weekday label never names a day
// more than a week away.
std::optional<RelDay> relative_day_label(std::string_view day, std::string_view today);
// The same for two valid day texts and their day numbers.
RelDay relative_day_label(std::string_view day, int64_t day_n, std::string_view today, int64_t today_n);

}  // namespace bx::days
