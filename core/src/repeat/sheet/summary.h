// RepeatSummary: a structured description of a rule, from which the user
// interface words it ("every 2 weeks on Monday and Friday", "monthly on the
// last Friday"). Derived from the stored text on every build, never stored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repeat/rule/rule.h"

namespace bx::repeat {

enum class RepeatUnit : uint8_t { day, week, month, year };

inline constexpr std::array<std::string_view, 4> kRepeatUnitTypes = {"day", "week", "month",
                                                                     "year"};

inline RepeatUnit unit_of(Freq f) { return RepeatUnit(uint8_t(f)); }

// The five presets, recognised from a rule's canonical text.
struct DailyPreset {};
struct WeekdaysPreset {};
struct WeeklyPreset {};
struct MonthlyPreset {};
struct YearlyPreset {};

// `month` is the BYMONTH of a yearly rule, else none.
struct EveryPattern {
  uint32_t interval;
  RepeatUnit unit;
  std::vector<Weekday> days;
  std::optional<uint32_t> month;
};
struct MonthDayPattern {
  uint32_t interval;
  RepeatUnit unit;
  int32_t day;  // negative counts from the month's end
  std::optional<uint32_t> month;
};
struct NthPattern {
  uint32_t interval;
  RepeatUnit unit;
  std::vector<NthWeekday> days;
  std::optional<uint32_t> month;
};
struct SetPosPattern {
  uint32_t interval;
  RepeatUnit unit;
  std::vector<int32_t> positions;
  std::vector<Weekday> days;
  std::optional<uint32_t> month;
};
// A text that does not read as a rule, kept as it stands.
struct CustomPattern {
  std::string rule;
};

using RepeatPattern = std::variant<DailyPreset, WeekdaysPreset, WeeklyPreset, MonthlyPreset,
                                   YearlyPreset, EveryPattern, MonthDayPattern, NthPattern,
                                   SetPosPattern, CustomPattern>;

// The "type" of each pattern, in the order of the variant.
inline constexpr std::array<std::string_view, 10> kRepeatPatternTypes = {
    "daily", "weekdays", "weekly", "monthly", "yearly",
    "every", "month_day", "nth", "set_pos", "custom"};

struct RepeatSummary {
  RepeatPattern pattern;
  std::optional<std::string> until;  // the rule's UNTIL day
  std::optional<uint32_t> count;     // the rule's COUNT
};

// None for the empty text (no repeat); a custom summary for a text that
// parse_rule refuses.
std::optional<RepeatSummary> repeat_summary_for_rule(std::string_view text);

// The summary of a non-empty rule text, which always exists.
RepeatSummary summary_of_rule_text(std::string_view text);

}  // namespace bx::repeat
