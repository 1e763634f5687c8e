// Date phrases: every English and Chinese date of a text, each resolved to a
// day against today ("tomorrow", "next friday", "in 3 weeks", "May 5th, 2027",
// "5/6/27", 后天, 下周一, 三天以后, 5月5日).
//
// Finding runs in two steps that callers may also take apart: scan_dates
// searches the table over the text (pure pattern work, independent of today
// and of the caller's boundary rules), and resolve_dates turns the raw matches
// into days and asks the caller's span filter about each.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quick/dates/date_table.h"
#include "quick/text/boundary.h"
#include "quick/text/needs.h"
#include "quick/text/pattern.h"

namespace bx::quick {

struct DateMatch {
  int64_t day = 0;          // day number, inside the years 0000..9999
  std::string_view phrase;  // text[start..end], a view into the searched text
  size_t start = 0, end = 0;
  bool ambiguous = false;  // "wed", "sat" or "sun" alone: perhaps not a date
  bool operator==(const DateMatch&) const = default;
};

// Days sorted by start, longer phrases first on equal starts, table order on
// equal spans. Nothing for an invalid today.
std::vector<DateMatch> find_dates(std::string_view text, std::string_view today, unsigned week_start,
                                  bool allow_today, const SpanFilter& filter);

constexpr size_t kDateEntries = 24;

// The raw matches of the table over one text, entry by entry in table order,
// each entry's in text order (non-overlapping within the entry).
struct DateScan {
  struct Hit {
    uint8_t entry;
    Match match;
  };
  std::vector<Hit> hits;
  size_t length = 0;          // of the scanned text
  NeedsTable::Seen seen;      // the needed texts it holds
  NeedsTable::GroupsMet groups_met{};  // the entries' groups they meet
  bool may_protect = false;   // whether the text holds # @ . or : (see BoundaryContext)
  NeedsTable::Starts starts;  // where each of them last begins
  // How an entry's matches could change if more text were appended. An
  // entry whose needs the text lacks was not searched. A search that never
  // ran into the end of the text finds the same with any text appended; one
  // that did (an unstable entry) may find more, from `restart` on, in place
  // of the entry's hits from `first_hit` (an index into hits) on.
  struct Growth {
    uint32_t first_hit = 0;
    uint32_t restart = 0;  // texts are far shorter than 4 GiB
  };
  std::array<Growth, kDateEntries> growth{};  // meaningful for unstable entries
  uint32_t searched = 0;  // bit e: entry e was searched
  uint32_t unstable = 0;  // bit e: entry e was searched and may grow
};

DateScan scan_dates(std::string_view text);
// The same into `scan`, made over: a caller may reuse the room of its hits.
void scan_dates(std::string_view text, DateScan& scan);

// Whether some entry finds, in `longer` (the scanned text followed by more),
// a match that starts inside the scanned text and ends after it. Only
// entries that may differ are searched: those whose search ran into the end,
// from where it did, and those whose needs the appended text completes. When
// one does, `hits` (emptied first, so a caller may reuse its room) gets the
// hits of the table over `longer` that start inside the scanned text, taken
// from the scan where they cannot differ.
bool extend_across(const DateScan& scan, std::string_view longer, std::vector<DateScan::Hit>& hits);

// `today` is a day number.
std::vector<DateMatch> resolve_dates(std::string_view text, const std::vector<DateScan::Hit>& hits,
                                     int64_t today, unsigned week_start, bool allow_today,
                                     const SpanFilter& filter);
// The same into `out`, emptied first: a caller may reuse its room.
void resolve_dates(std::vector<DateMatch>& out, std::string_view text, const std::vector<DateScan::Hit>& hits,
                   int64_t today, unsigned week_start, bool allow_today, const SpanFilter& filter);

// Day arithmetic of the resolution, on day numbers. Weekdays: 0 = Sunday.
// The day with weekday `weekday` in the week (starting on `week_start`) that
// begins `weeks` weeks after the week of today; it may lie before today.
int64_t weekday_in_week(int64_t today, unsigned weekday, unsigned week_start, int64_t weeks);
// The next day with that weekday; today itself only when allow_today.
int64_t next_weekday(int64_t today, unsigned weekday, bool allow_today);
// The next m/d on or after today (this year's, else next year's, else
// this year's even if past); none when neither exists.
std::optional<int64_t> upcoming_month_day(int64_t today, int64_t month, int64_t day);
// m/d of the given year (two digits mean 20xx), or upcoming_month_day
// without one; none when the date does not exist.
std::optional<int64_t> date_from_month_day_year(int64_t today, int64_t month, int64_t day, std::string_view year);

}  // namespace bx::quick
