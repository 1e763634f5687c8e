// Clock phrases and schedule candidates: English clock times (at 5pm, 17:30),
// noon and the evening words, Chinese clock times with their periods of the
// day (下午三点半, 明早7点), relative times (in 2 hours, 3小时后) and the
// one repeat phrase quick add knows, "every day", next to a clock. Combined
// with the date phrases they give every reading of a text; the schedule
// assembly picks one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "days/zone_offsets.h"
#include "quick/dates/find_dates.h"
#include "quick/text/boundary.h"

namespace bx::quick {

// The clock of quick add: the zone table (the caller's, which outlives the
// parse), now, and the first day of the week (Monday when absent or not
// below 7).
struct QuickClock {
  const days::ZoneOffsets* zones;
  int64_t now_ms = 0;
  std::optional<unsigned> week_start;
  unsigned first_weekday() const { return week_start && *week_start < 7 ? *week_start : 1; }
};

struct ClockTime {
  bool names_day = false;  // the phrase fixes the day itself (tonight, 今晚, 明早..)
  bool next_day = false;   // that day is tomorrow (明..)
  size_t start = 0, end = 0;
  uint8_t hour = 0, minute = 0;
  bool maybe_pm = false;   // the hour may also mean twelve hours later (3点)
  bool operator==(const ClockTime&) const = default;
};

struct ScheduleCandidate {
  enum class Kind : uint8_t { day, instant } kind = Kind::day;
  int64_t instant = 0;              // instant: UTC ms
  std::optional<ClockTime> clock;   // day: the clock, if any
  std::optional<int64_t> day;       // the date's day, the day a clock names, or none (a day number)
  size_t start = 0, end = 0;        // the whole phrase
  bool repeats_daily = false;       // from "every day"
  bool operator==(const ScheduleCandidate&) const = default;
};

// The first "every day" (white space between, either case) that begins at
// or after `from` (what Builtin::every_day matches).
std::optional<Span> search_every_day(std::string_view text, size_t from);

// Whether the text between a clock and a date joins them: white space, a
// comma, at/on/by or 的 (what Builtin::clock_connector matches).
bool is_clock_connector(std::string_view between);

// The first match of the clock-time pattern (Builtin::clock_time) that
// starts at or after `from`, found without trying "at" at every 'a'; no ASCII
// digit lies between `from` and `digits_from`.
std::optional<Match> search_clock_time(std::string_view text, size_t from, size_t digits_from);
inline std::optional<Match> search_clock_time(std::string_view text, size_t from) {
  return search_clock_time(text, from, from);
}

// Every reading of the text, in this order: the unambiguous dates; each clock
// alone followed by its combinations with the dates; every-day clocks; English
// then Chinese relative times. Without a clock only the dates. `scan` is the
// date scan of `text` when the caller has one. Nothing for an invalid today.
std::vector<ScheduleCandidate> find_clock(std::string_view text, std::string_view today,
                                          const QuickClock* clock, const DateScan* scan = nullptr);
// The same into `out`, emptied first (a caller may reuse its room), with
// today as a day number inside the years.
void find_clock(std::vector<ScheduleCandidate>& out, std::string_view text, int64_t today,
                const QuickClock* clock, const DateScan* scan);

}  // namespace bx::quick
