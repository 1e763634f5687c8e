// RepeatRule: the parsed form of a repeat rule text, the subset of the
// iCalendar RRULE syntax that tasks store in `recurrence_rrule`. The rule owns
// its values; nothing points back into the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repeat/rule/small_list.h"
#include "repeat/rule/weekday.h"

namespace bx::repeat {

enum class Freq : uint8_t { daily, weekly, monthly, yearly };

inline constexpr std::array<std::string_view, 4> kFreqNames = {"DAILY", "WEEKLY", "MONTHLY",
                                                               "YEARLY"};

inline std::string_view freq_name(Freq f) { return kFreqNames[uint8_t(f)]; }

// A BYDAY item with an ordinal: the n-th (from the end when negative) such
// weekday of the period; n is -5..-1 or 1..5.
struct NthWeekday {
  int32_t n;
  Weekday day;
  friend bool operator==(const NthWeekday&, const NthWeekday&) = default;
};

struct RepeatRule {
  Freq freq = Freq::daily;
  uint32_t interval = 1;                  // 1..999
  SmallList<Weekday, 8> by_day;           // plain BYDAY items, as written, duplicates kept
  SmallList<NthWeekday, 8> by_day_nth;    // BYDAY items with an ordinal, as written
  std::optional<int32_t> by_month_day;    // -31..-1 or 1..31
  std::optional<int32_t> by_month;        // 1..12
  SmallList<int32_t, 8> by_set_pos;       // -31..-1 or 1..31, as written
  std::optional<std::string> until;       // YYYY-MM-DD from UNTIL's digits, calendar unchecked
  std::optional<int64_t> count;           // 1 or more
  std::optional<Weekday> wkst;            // kept by the picker's reader only

  friend bool operator==(const RepeatRule&, const RepeatRule&) = default;
};

}  // namespace bx::repeat
