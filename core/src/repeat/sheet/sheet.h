// RepeatSheet: the state of the repeat picker for a rule. The picker edits
// an interval and unit, weekdays, one monthly mode and one end; a rule
// beyond that is shown read-only through its summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "repeat/sheet/summary.h"

namespace bx::repeat {

struct DayOfMonthMode {};
struct NthWeekdayMode {
  int32_t n;
  Weekday day;
};
using MonthlyMode = std::variant<DayOfMonthMode, NthWeekdayMode>;
inline constexpr std::array<std::string_view, 2> kMonthlyModeTypes = {"day_of_month",
                                                                      "nth_weekday"};

struct NeverEnd {};
struct UntilEnd {
  std::string day;
};
struct CountEnd {
  uint32_t count;
};
using RepeatEnd = std::variant<NeverEnd, UntilEnd, CountEnd>;
inline constexpr std::array<std::string_view, 3> kRepeatEndTypes = {"never", "until", "count"};

struct RepeatForm {
  uint32_t interval = 1;
  RepeatUnit unit = RepeatUnit::week;
  std::vector<Weekday> days;  // Monday first, each once
  MonthlyMode monthly;
  RepeatEnd end;
};

struct EditableSheet {
  RepeatForm sheet;
};
struct ReadOnlySheet {
  RepeatSummary summary;
};
using RepeatSheet = std::variant<EditableSheet, ReadOnlySheet>;
inline constexpr std::array<std::string_view, 2> kRepeatSheetTypes = {"editable", "read_only"};

// The empty text (no repeat) gives the picker's default: every week, no
// days, day of month, never ending.
RepeatSheet repeat_sheet_for_rule(std::string_view text);

}  // namespace bx::repeat
