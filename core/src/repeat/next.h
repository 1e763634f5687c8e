// The next-occurrence engine: given a series' rule, the day of the
// occurrence being completed (the anchor) and the series' preferred day of
// month, the day of the next occurrence. Pure; no clock, no store.
//
// Where it parts from RFC 5545, on purpose:
//   - weeks always begin on Monday, whatever WKST says;
//   - plain MONTHLY and YEARLY steps clamp to the month's end and come back
//     to the preferred day (Jan 31 -> Feb 28 -> Mar 31), and BYMONTHDAY is
//     clamped into the month (31 in April is the 30th), where RFC 5545 skips;
//   - ordinal BYDAY and BYSETPOS pick within one month, also for YEARLY;
//   - COUNT is the number of occurrences left, this one included; each step
//     hands the next occurrence its rule with COUNT lowered by one;
//   - UNTIL is compared as a date and includes its own day.
// A next day after 9999-12-31 is no next day: day texts have four-digit
// years.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repeat/anchor.h"
#include "repeat/rule/rule.h"

namespace bx::repeat {

// The next day strictly after the anchor, as a day text; the empty text when
// the rule or the anchor does not read or there is no next day. A preferred
// day outside 1..31 means none.
std::string next_occurrence(std::string_view anchor, std::string_view rule_text,
                            int64_t preferred_day);

// The same on a rule already read, as a day number.
std::optional<int64_t> next_day_number(const RepeatRule& rule, const AnchorDate& anchor,
                                       int64_t preferred_day);

// One step of a series: the next day and the rule text it carries on with.
struct SeriesStep {
  std::string day;
  std::string rule;
  friend bool operator==(const SeriesStep&, const SeriesStep&) = default;
};

// None when the rule does not read, when its COUNT is 1 (this occurrence was
// the last), when there is no next day or when it lies after UNTIL.
std::optional<SeriesStep> next_in_series(std::string_view anchor, std::string_view rule_text,
                                         int64_t preferred_day);

// The anchor's month moved by `months`, on the preferred day (else the
// anchor's day) limited to the month's length; a day number.
int64_t add_months_clamped(const AnchorDate& anchor, int64_t months, int64_t preferred_day);

// The earliest day after the anchor that the rule's BYMONTHDAY, ordinal
// BYDAY or BYSETPOS picks in period i (0 is the anchor's own month or year),
// months being month_step apart; a day number, or none.
std::optional<int64_t> period_candidates(const RepeatRule& rule, const AnchorDate& anchor,
                                         int64_t month_step, int64_t i);

}  // namespace bx::repeat
