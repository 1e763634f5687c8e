/*
 * Answers calendar questions about day texts by parsing them to day numbers, computing on those,
 * and formatting a result only once its year is known to have four digits. A text that does not
 * parse ends in none, 0 or the empty text, depending on the return type.
 */
#include "days/day_arith.h"

#include "base/checked.h"
#include "days/day.h"

namespace bx::days {

std::optional<Civil> day_ymd(std::string_view text) {
  const auto n = parse_day(text);
  if (!n) return std::nullopt;
  return civil_from_days(*n);
}

std::optional<int64_t> day_number_from_ymd(int64_t year, int64_t month, int64_t day) {
  // Testing the int64 values first makes the narrowing casts below lossless.
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Stops dates such as 31 April, which pass the coarse test above.
  if (unsigned(day) > days_in_month(year, unsigned(month))) return std::nullopt;
  return days_from_civil(year, unsigned(month), unsigned(day));
}

std::optional<std::string> day_text_from_ymd(int64_t year, int64_t month, int64_t day) {
  const auto n = day_number_from_ymd(year, month, day);
  if (!n) return std::nullopt;
  return format_day(*n);
}

std::optional<std::string> day_text(int64_t day_number) {
  if (!day_in_range(day_number)) return std::nullopt;
  return format_day(day_number);
}

int64_t days_between(std::string_view first, std::string_view second) {
  const auto a = parse_day(first), b = parse_day(second);
  return a && b ? *b - *a : 0;
}

unsigned weekday_of_day(std::string_view text) {
  const auto n = parse_day(text);
  return n ? weekday_sunday0(*n) : 0;
}

std::string add_days(std::string_view text, int64_t count) {
  const auto n = parse_day(text);
  if (!n) return {};
  // The count may be any int64, so the sum itself can overflow; day_text then rejects sums outside
  // the four-digit years.
  const auto sum = checked_add(*n, count);
  if (!sum) return {};
  return day_text(*sum).value_or(std::string());
}

}  // namespace bx::days
