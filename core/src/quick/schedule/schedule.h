// Schedule assembly: what one line of quick-add text means for the task's
// schedule. Of all readings (dates, clocks, their combinations, every-day
// clocks, relative times) the ones the user dismissed are dropped, the first
// by position (the longest on equal starts) is chosen, and it becomes a due
// day, a reminder instant placed through the zone table, the local clock
// time, a repeat rule and perhaps a problem with the time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/quick/quick_issue.h"
#include "quick/clocks/find_clock.h"

namespace bx::quick {

struct QuickSchedule {
  std::optional<int64_t> reminder;  // UTC ms
  std::optional<days::LocalTime> reminder_local;  // the reminder's wall time
  std::string_view phrase_key;      // text[start..end], a view into the text read
  std::string due;                  // day text, possibly empty
  std::optional<int64_t> due_day;   // its day number
  std::string repeat;               // "FREQ=DAILY" for an every-day clock, else empty
  size_t start = 0, end = 0;
  bool timed = false;               // a clock or relative time was chosen
  uint8_t hour = 0, minute = 0;     // local clock time when timed
  std::optional<TimeIssue> issue;   // Passed or Missing
  bool operator==(const QuickSchedule&) const = default;
};

// The instants of a clock on a day (a day number inside the years
// 0000..9999), ascending: the wall time, and twelve hours later too when the
// hour may mean the afternoon.
struct ClockInstants {
  int64_t at[6];  // three for each reading of the hour
  size_t count = 0;
  const int64_t* begin() const { return at; }
  const int64_t* end() const { return at + count; }
  bool empty() const { return count == 0; }
  int64_t front() const { return at[0]; }
};
ClockInstants clock_candidates(const days::ZoneOffsets& zones, const ClockTime& clock, int64_t day);

// None when today is not a valid day or nothing (not dismissed) was found.
// `kept` holds the dismissed phrases: a phrase, or its UTF-16 position, a
// colon and the phrase. `scan` is the date scan of `text` when the caller has
// one. The schedule refers to `text`, which must outlive it.
std::optional<QuickSchedule> build_schedule(std::string_view text, std::string_view today,
                                            const std::vector<std::string>& kept, const QuickClock* clock,
                                            const DateScan* scan = nullptr);

// The byte offset at which `utf16` code units of the text have passed, or
// none when that falls inside a character or beyond the text.
std::optional<size_t> byte_offset_of_utf16(std::string_view text, uint64_t utf16);

}  // namespace bx::quick
