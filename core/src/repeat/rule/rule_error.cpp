/*
 * Maps each refusal reason to a short code and an English sentence through one constant table.
 * Both lookup functions use the numeric value of the enumerator as the row number, with no search
 * and no range check, so the rows must stand in declaration order. A compile-time check walks the
 * table and stops the build when a row is out of place. The returned views point at string
 * literals and stay valid for the whole run.
 */
#include "repeat/rule/rule_error.h"

namespace bx::repeat {
namespace {

// The error member exists for the order check; the lookups read just code and text.
struct ErrorText {
  RuleError error;
  std::string_view code;
  std::string_view text;
};

// In the order of the enumeration.
constexpr ErrorText kErrors[] = {
    {RuleError::empty_rule, "empty_rule", "The rule is empty."},
    {RuleError::part_without_value, "part_without_value",
     "Every part of a rule needs a key, \"=\" and a value."},
    {RuleError::unknown_key, "unknown_key",
     "A rule part may only be FREQ, INTERVAL, BYDAY, BYMONTHDAY, BYMONTH, BYSETPOS, WKST, UNTIL "
     "or COUNT."},
    {RuleError::repeated_key, "repeated_key", "A rule part appears twice."},
    {RuleError::missing_freq, "missing_freq", "A rule needs FREQ."},
    {RuleError::bad_freq, "bad_freq", "FREQ must be DAILY, WEEKLY, MONTHLY or YEARLY."},
    {RuleError::bad_interval, "bad_interval", "INTERVAL must be a whole number from 1 to 999."},
    {RuleError::bad_by_day, "bad_by_day",
     "BYDAY must list weekday codes, each with an optional ordinal from -5 to 5 other than 0."},
    {RuleError::bad_by_month_day, "bad_by_month_day",
     "BYMONTHDAY must be one day from -31 to 31 other than 0."},
    {RuleError::bad_by_month, "bad_by_month", "BYMONTH must be one month from 1 to 12."},
    {RuleError::bad_by_set_pos, "bad_by_set_pos",
     "BYSETPOS must list positions from -31 to 31 other than 0."},
    {RuleError::bad_wkst, "bad_wkst", "WKST must be one weekday code."},
    {RuleError::bad_until, "bad_until",
     "UNTIL must be a date of eight digits, optionally followed by T, six digits and Z."},
    {RuleError::bad_count, "bad_count", "COUNT must be a whole number of 1 or more."},
    {RuleError::daily_by_parts, "daily_by_parts",
     "A daily rule takes no BYDAY, BYSETPOS, BYMONTHDAY or BYMONTH."},
    {RuleError::weekly_by_parts, "weekly_by_parts",
     "A weekly rule takes only plain weekdays: no ordinals, BYSETPOS, BYMONTHDAY or BYMONTH."},
    {RuleError::monthly_by_month, "monthly_by_month", "A monthly rule takes no BYMONTH."},
    {RuleError::set_pos_without_days, "set_pos_without_days",
     "BYSETPOS needs plain weekdays in BYDAY."},
    {RuleError::days_without_set_pos, "days_without_set_pos",
     "Plain weekdays in a monthly or yearly rule need BYSETPOS."},
    {RuleError::month_day_with_weekdays, "month_day_with_weekdays",
     "BYMONTHDAY cannot be combined with ordinal weekdays or BYSETPOS."},
};

// Compares each row's enumerator with its position, so two swapped rows fail at the first of them.
constexpr bool in_enum_order() {
  size_t i = 0;
  for (const ErrorText& e : kErrors)
    if (size_t(e.error) != i++) return false;
  // The last enumerator has the value 19, so the table must hold 20 rows. An enumerator appended
  // after it has to take its place here along with its new row.
  return i == size_t(RuleError::month_day_with_weekdays) + 1;
}
static_assert(in_enum_order());

}  // namespace

std::string_view rule_error_code(RuleError e) { return kErrors[size_t(e)].code; }
std::string_view rule_error_text(RuleError e) { return kErrors[size_t(e)].text; }

}  // namespace bx::repeat
