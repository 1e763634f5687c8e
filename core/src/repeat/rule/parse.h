// Reading repeat rule texts. Both readers accept the same subset of RRULE:
//   [RRULE:]FREQ=...;INTERVAL=...;BYDAY=...;BYMONTHDAY=...;BYMONTH=...;
//   BYSETPOS=...;WKST=...;UNTIL=...;COUNT=...
// parts in any order, each key at most once, exact upper case, no empty part.
// They differ in three places:
//   INTERVAL  parse_recurrence: an integer 1..999.
//             parse_rule: trimmed of white space and read as a decimal
//             floating-point number that must be a whole 1..999 ("2.0", "+3").
//   COUNT     parse_recurrence: up to the signed 64-bit maximum.
//             parse_rule: up to the unsigned 64-bit maximum, then capped to
//             4294967295 (the picker shows a 32-bit count).
//   WKST      parse_recurrence checks and drops it; parse_rule keeps it.
// parse_recurrence serves the next-occurrence engine and the domain's repeat
// commands; parse_rule serves the repeat picker.
#pragma once

#include <string_view>

#include "base/result.h"
#include "repeat/rule/rule.h"
#include "repeat/rule/rule_error.h"

namespace bx::repeat {

Result<RepeatRule, RuleError> parse_recurrence(std::string_view text);
Result<RepeatRule, RuleError> parse_rule(std::string_view text);

// The text without a leading "RRULE:" (exact case), as both readers see it.
std::string_view strip_rrule_prefix(std::string_view text);

}  // namespace bx::repeat
