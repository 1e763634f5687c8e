/*
 * Names a day by its distance from today in day numbers. The text overload parses both days and
 * passes the numbers to the other overload, whose branches go from exact distances to ranges, so
 * the later tests rely on the earlier ones having failed.
 */
#include "days/rel_day.h"

#include "days/civil.h"
#include "days/day.h"

namespace bx::days {

std::optional<RelDay> relative_day_label(std::string_view day, std::string_view today) {
  const auto n = parse_day(day), t = parse_day(today);
  if (!n || !t) return std::nullopt;
  return relative_day_label(day, *n, today, *t);
}

RelDay relative_day_label(std::string_view day, int64_t day_n, std::string_view today, int64_t today_n) {
  const int64_t d = day_n - today_n;  // both lie in 0000..9999, so this fits easily
  RelDay r;
  if (d == 0) {
    r.kind = RelDay::Kind::Today;
  } else if (d == 1) {
    r.kind = RelDay::Kind::Tomorrow;
  } else if (d == -1) {
    r.kind = RelDay::Kind::Yesterday;
  } else if (d <= -2) {
    r.kind = RelDay::Kind::Overdue;
    r.days = uint32_t(-d);
    r.date = std::string(day);
  } else if (d <= 6) {
    // Only distances 2 to 6 get here.
    r.kind = RelDay::Kind::Weekday;
    r.weekday = uint8_t(weekday_sunday0(day_n));
    r.date = std::string(day);
  } else {
    r.kind = RelDay::Kind::Date;
    r.date = std::string(day);
    // Valid day texts have four-digit years, so comparing the first four bytes compares the years.
    r.same_year = day.substr(0, 4) == today.substr(0, 4);
  }
  return r;
}

}  // namespace bx::days
