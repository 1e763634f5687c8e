// Why a rule text was refused. Callers that only need to know whether a rule
// is in the subset treat every refusal alike (no next occurrence, a custom
// summary); the code and text say which check failed.
#pragma once

#include <cstdint>
#include <string_view>

namespace bx::repeat {

enum class RuleError : uint8_t {
  empty_rule,
  part_without_value,
  unknown_key,
  repeated_key,
  missing_freq,
  bad_freq,
  bad_interval,
  bad_by_day,
  bad_by_month_day,
  bad_by_month,
  bad_by_set_pos,
  bad_wkst,
  bad_until,
  bad_count,
  daily_by_parts,
  weekly_by_parts,
  monthly_by_month,
  set_pos_without_days,
  days_without_set_pos,
  month_day_with_weekdays,
};

// Short snake_case code, e.g. "bad_interval".
std::string_view rule_error_code(RuleError e);
// English sentence, e.g. "INTERVAL must be a whole number from 1 to 999."
std::string_view rule_error_text(RuleError e);

}  // namespace bx::repeat
