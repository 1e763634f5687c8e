// Anchor days of a series: the day of the occurrence a step starts from,
// written YYYY-MM-DD. The engine reads anchors by shape only (ten bytes,
// hyphens at bytes 4 and 7, digits elsewhere) and takes year, month and day
// as written; its callers pass real days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "days/day_arith.h"

namespace bx::repeat {

struct AnchorDate {
  int64_t year;    // 0..9999
  unsigned month;  // as written: 00..99
  unsigned day;    // as written: 00..99
  friend bool operator==(const AnchorDate&, const AnchorDate&) = default;
};

std::optional<AnchorDate> parse_anchor_date(std::string_view text);

// Day number (days since 1970-01-01) of the anchor; a month or day beyond
// its range runs on into the following months.
int64_t anchor_day_number(const AnchorDate& anchor);

// The anchor moved by a number of days, as a day text; the empty text when
// that leaves the years 0000..9999.
std::string anchor_plus_days(const AnchorDate& anchor, int64_t days);

// Second minus first in days; a text that does not read counts as 1970-01-01.
int64_t date_diff_days(std::string_view first, std::string_view second);

// Day of month of the anchor as written; 0 when the text does not read.
unsigned day_of_month_of(std::string_view anchor);

}  // namespace bx::repeat
