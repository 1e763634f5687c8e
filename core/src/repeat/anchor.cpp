/*
 * Turns day texts into year, month and day by their shape alone, and does the arithmetic on day
 * numbers, going back to text only for a result that four-digit years can hold.
 */
#include "repeat/anchor.h"

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"

namespace bx::repeat {

std::optional<AnchorDate> parse_anchor_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  unsigned v[3] = {0, 0, 0};
  for (size_t i = 0, field = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      ++field;
      continue;
    }
    // Signs and spaces are refused too, so the fields stay within 9999, 99 and 99.
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v[field] = v[field] * 10 + unsigned(t[i] - '0');
  }
  return AnchorDate{int64_t(v[0]), v[1], v[2]};
}

int64_t anchor_day_number(const AnchorDate& a) {
  return days::days_from_civil(a.year, a.month, a.day);
}

std::string anchor_plus_days(const AnchorDate& anchor, int64_t days) {
  // The sum is checked first, as a huge `days` would overflow before the range could be tested.
  const auto n = checked_add(anchor_day_number(anchor), days);
  if (!n || !days::day_in_range(*n)) return {};
  return days::format_day(*n);
}

int64_t date_diff_days(std::string_view first, std::string_view second) {
  auto number = [](std::string_view t) -> int64_t {
    const auto a = parse_anchor_date(t);
    return a ? anchor_day_number(*a) : 0;
  };
  return number(second) - number(first);
}

unsigned day_of_month_of(std::string_view anchor) {
  const auto a = parse_anchor_date(anchor);
  return a ? a->day : 0;
}

}  // namespace bx::repeat
