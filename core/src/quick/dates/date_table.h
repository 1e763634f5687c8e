// The date table: the 24 patterns of English and Chinese date phrases, in the
// order they are searched, and the name tables their words are read with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quick/text/chars.h"
#include "quick/text/needs.h"
#include "quick/text/pattern.h"

namespace bx::quick {

// How a match of an entry becomes a day.
enum class DateKind : uint8_t {
  day_after_tomorrow,  // day after tomorrow, 后天
  today,               // today, tonight, 今天, 今晚
  tomorrow,            // tomorrow, tmrw, tmr, 明天
  next_week,           // next week: the first day of next week
  weekend,             // (this) weekend
  next_month,          // next month, 下个月: the same day a month later
  in_days_weeks,       // in 3 days, in a week
  weekday,             // (next|this) friday
  month_day,           // May 5th, 2027
  day_month,           // 5 May 2027
  iso,                 // 2027-05-05
  slashed,             // 5/6, 5/6/27 (month first)
  cjk_two_days_after,  // 大后天: in three days
  cjk_day_after,       // 后天
  cjk_next_weekday,    // 下周一
  cjk_next_week,       // 下周
  cjk_this_weekday,    // 本周一, 这周一
  cjk_weekday,         // 周一, 星期天
  cjk_next_month,      // 下个月
  cjk_in_days_weeks,   // 三天以后, 两个星期后
  cjk_ymd,             // 2027年5月5日
  cjk_month_day,       // 5月5日
};

struct DatePattern {
  Pattern regex;
  std::string_view not_followed_by;  // characters that may not follow a match
  DateKind kind;
  bool english;  // case-insensitive, strict boundaries, connector retry
  bool digits;   // its matches may hold ASCII digits
  Needs needs;   // what every match contains; its lead, what every match of the core (else the regex) begins with
  // An English entry that begins with the optional connector ("on", "by" or
  // "due" and white space): its pattern without the connector. Searches run
  // it and read a connector before its match by hand, which finds what the
  // whole pattern finds without trying the connector at every letter.
  std::optional<Pattern> core;

  // What regex.search and regex.probe answer from `from`, when no match of
  // the core (else the regex) begins before `at` (see NeedsTable::lead_from).
  std::optional<Match> search(std::string_view text, size_t from, size_t at) const {
    return core ? search_core(text, from, at) : regex.search(text, at);
  }
  Probe probe(std::string_view text, size_t from, size_t at) const {
    return core ? probe_core(text, from, at) : regex.probe(text, at);
  }
  std::optional<Match> search(std::string_view text, size_t from) const { return search(text, from, from); }
  Probe probe(std::string_view text, size_t from) const { return probe(text, from, from); }

 private:
  std::optional<Match> search_core(std::string_view text, size_t from, size_t at) const;
  Probe probe_core(std::string_view text, size_t from, size_t at) const;
};

// The end of a connector (on, by or due, then white space) that begins at
// `at`, if one does: what the built-in date_connector_prefix matches there.
std::optional<size_t> connector_after(std::string_view text, size_t at);

// Built on first use, shared read-only.
const std::vector<DatePattern>& date_patterns();
// The needs of the table's entries, in table order. Its automaton also
// looks for the needs of the built-in patterns, so one pass over a text
// serves both (see NeedsTable::over).
const NeedsTable& date_needs();

struct NamedValue {
  std::string_view name;
  uint8_t value;
};
// 17 rows, name -> weekday (0 = Sunday).
extern const NamedValue kWeekdayNames[17];
// 24 rows, name -> month.
extern const NamedValue kMonthNames[24];

// The weekday or month of a name as the date patterns match it,
// lower-cased, or none. The patterns take only the names of the tables, in
// ASCII or with the other case variants of s and k, which no row holds; so
// an ASCII name is known by its first three letters, the row of its stem.
std::optional<uint8_t> weekday_of(std::string_view lower);
std::optional<uint8_t> month_of(std::string_view lower);

// What the two halves of the table are written in: English entries hold
// only ASCII, white space and the two other case variants of ASCII letters
// (U+017F, U+212A); Chinese entries hold only Han characters and ASCII
// digits. These are supersets, for ruling matches out.
inline bool in_english_alphabet(char32_t c) {
  return c < 0x80 || c == 0x17F || c == 0x212A || is_white_space(c);
}
inline bool in_chinese_alphabet(char32_t c) { return is_ascii_digit(c) || !in_english_alphabet(c); }

// The weekday of a Chinese weekday character: 日 0, 一 1 .. 六 6; anything
// else (天) is 0.
unsigned cjk_weekday_index(std::string_view c);

}  // namespace bx::quick
