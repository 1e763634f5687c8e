#include "quick/clocks/find_clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "days/day.h"
#include "days/day_arith.h"
#include "quick/dates/date_table.h"
#include "quick/text/builtin.h"
#include "quick/text/chars.h"
#include "quick/text/needs.h"
#include "quick/text/numbers.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

// How a Chinese period of the day moves the hour.
enum class PeriodRule : uint8_t {
  morning,    // at most 12, taken modulo 12 (上午12点 is 0:00)
  noon,       // 1 becomes 13
  afternoon,  // 1..11 get 12 added
};

struct Period {
  std::string_view name;
  PeriodRule rule;
};

constexpr Period kPeriods[] = {
    {"凌晨", PeriodRule::morning},   {"早上", PeriodRule::morning},   {"早晨", PeriodRule::morning},
    {"上午", PeriodRule::morning},   {"今早", PeriodRule::morning},   {"明早", PeriodRule::morning},
    {"中午", PeriodRule::noon},      {"下午", PeriodRule::afternoon}, {"傍晚", PeriodRule::afternoon},
    {"晚上", PeriodRule::afternoon}, {"今晚", PeriodRule::afternoon}, {"明晚", PeriodRule::afternoon},
    {"今夜", PeriodRule::afternoon}, {"明夜", PeriodRule::afternoon},
};

// The hour under a period (or none), or none when the phrase is dropped.
std::optional<int64_t> hour_in_period(int64_t hour, std::string_view period, bool* maybe_pm) {
  if (period.empty()) {
    if (hour >= 1 && hour <= 12) {
      *maybe_pm = true;
      return hour % 12;
    }
    return hour;
  }
  for (const Period& p : kPeriods) {
    if (p.name != period) continue;
    switch (p.rule) {
      case PeriodRule::morning:
        if (hour > 12) return std::nullopt;
        return hour % 12;
      case PeriodRule::noon:
        return hour == 1 ? 13 : hour;
      case PeriodRule::afternoon:
        return hour >= 1 && hour <= 11 ? hour + 12 : hour;
    }
  }
  return hour;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What a connector is made of: white space, a comma, the letters of at, on
// and by, and 的. Stretches that hold anything else need no search, so each
// clock first measures the runs of these characters around it.
bool is_connector_char(char32_t c) {
  if (c < 0x80) {
    switch (c | 0x20) {  // either case of a letter; no other character lands on these
      case 'a': case 't': case 'o': case 'n': case 'b': case 'y':
        return true;
      default:
        return c == ',' || is_white_space(c);
    }
  }
  return c == U'的' || is_white_space(c);
}

// The start of the run of connector characters that ends at `pos`.
size_t connector_run_before(std::string_view t, size_t pos) {
  while (pos > 0) {
    const size_t p = prev_char_start(t, pos);
    if (!is_connector_char(decode_at(t, p))) break;
    pos = p;
  }
  return pos;
}

// The end of the run of connector characters that starts at `pos`.
size_t connector_run_after(std::string_view t, size_t pos) {
  while (pos < t.size() && is_connector_char(decode_at(t, pos)))
    pos += utf8_length(static_cast<unsigned char>(t[pos]));
  return pos;
}

int64_t digits_value(std::string_view digits) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && end == digits.data() + digits.size() ? v : -1;
}

// The needs of the built-in patterns over the date table's automaton, so
// that the date scan's pass over a text serves the clocks too.
const NeedsTable& clock_needs() {
  static const NeedsTable table = date_needs().over(builtin_need_list());
  return table;
}

bool digit_at(std::string_view t, size_t i) {
  return i < t.size() && is_ascii_digit(static_cast<unsigned char>(t[i]));
}

// The first ASCII digit at or after `from`, or the end.
size_t first_digit(std::string_view t, size_t from) {
  while (from < t.size() && !digit_at(t, from)) ++from;
  return from;
}

// The length of the meridiem that begins at `at`: "a.m.", "a.m", "am" or
// the same with p, in either case; 0 for none.
size_t meridiem_length(std::string_view t, size_t at) {
  if (at + 1 >= t.size() || ((t[at] | 0x20) != 'a' && (t[at] | 0x20) != 'p')) return 0;
  if ((t[at + 1] | 0x20) == 'm') return 2;
  if (t[at + 1] != '.' || at + 2 >= t.size() || (t[at + 2] | 0x20) != 'm') return 0;
  return at + 3 < t.size() && t[at + 3] == '.' ? 4 : 3;
}

// Where "at" and white space that end right before `at` begin, if they begin
// at or after `from`.
std::optional<size_t> at_word_before(std::string_view t, size_t at, size_t from) {
  const size_t blank = white_space_before(t, at, from);
  if (blank == at || blank < from + 2 || !spells(t, blank - 2, "at")) return std::nullopt;
  return blank - 2;
}

// The clock-time search from `pos`, past the numbers that would match the
// pattern only as digits, with no "at" before them and no minutes or
// meridiem after, which gives no clock (the search would step past them to
// their end).
std::optional<Match> search_clock_time_past_bare_numbers(std::string_view t, size_t pos) {
  for (size_t digit = first_digit(t, pos); digit < t.size(); digit = first_digit(t, pos)) {
    size_t end = digit;
    while (digit_at(t, end)) ++end;
    const size_t after = white_space_after(t, end);
    const bool minutes = end < t.size() && t[end] == ':' && digit_at(t, end + 1);
    const bool meridiem = after < t.size() && ((t[after] | 0x20) == 'a' || (t[after] | 0x20) == 'p');
    if (minutes || meridiem || at_word_before(t, digit, pos)) return search_clock_time(t, pos, digit);
    pos = end;
  }
  return std::nullopt;
}

// Lists find_clock fills and drops on every call, kept per thread so that
// their room is reused: a line's parse allocates less.
struct Scratch {
  std::vector<ClockTime> clocks;
  std::vector<Span> cjk_spans;
  ClockEdges edges;
  std::vector<DateMatch> dates;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Everything one run of find_clock works with.
struct Finder {
  std::string_view text;
  const QuickClock& clock;
  BoundaryContext ctx;
  Folded folded;
  std::string_view folded_text;  // folded.text(), read once
  NeedsTable::Starts own_starts;       // of the folded text's own pass
  const NeedsTable::Starts* starts;   // where the needed texts last begin
  NeedsTable::Seen seen;      // what the folded text holds of the patterns' needs
  uint32_t met = 0;           // the patterns whose needs it meets (bit i for pattern i)
  std::vector<ClockTime>& clocks;
  std::vector<Span>& cjk_spans;

  // `scan` is the date scan of the text: when folding changed nothing, its
  // pass over the text stands for the clocks' own.
  Finder(std::string_view t, const QuickClock& c, Scratch& s, const DateScan& scan)
      : text(t), clock(c), ctx{t, scan.may_protect}, folded(fold_fullwidth_digits(t)),
        folded_text(folded.text()), clocks(s.clocks), cjk_spans(s.cjk_spans) {
    if (folded.map.empty()) {
      seen = scan.seen;
      starts = &scan.starts;
    } else {
      seen = clock_needs().scan(folded_text, &own_starts);
      starts = &own_starts;
    }
    met = clock_needs().met_entries(seen);
    clocks.clear();
    cjk_spans.clear();
  }

  std::string_view f() const { return folded_text; }
  size_t back(size_t folded_offset) const { return folded.original(folded_offset); }
  bool may_match(Builtin b) const { return met >> size_t(b) & 1; }
  // Whether text[from..to] is a connector; the caller has checked that it
  // lies inside a run of connector characters.
  bool connector_between(size_t from, size_t to) const { return is_clock_connector(text.substr(from, to - from)); }
  // Whether a phrase [start, end) stands next to `c` with only a connector
  // between, on either side: inside the run of connector characters there.
  bool next_to(const ClockTime& c, size_t start, size_t end) const {
    return (end <= c.start && end >= connector_run_before(text, c.start) && connector_between(end, c.start)) ||
           (start >= c.end && start <= connector_run_after(text, c.end) && connector_between(c.end, start));
  }

  // Calls fn for every match of a built-in pattern over the folded text.
  // These patterns match no empty text; the search stops where the rest of
  // the text lacks what every match holds.
  template <class F>
  void each(Builtin b, F&& fn) const {
    if (!may_match(b)) return;
    const NeedsTable& needs = clock_needs();
    const Pattern& p = builtin(b);
    for (size_t pos = 0; pos < f().size() && needs.met_from(size_t(b), seen, *starts, pos);) {
      std::optional<Match> m;
      if (b == Builtin::clock_time) {
        m = search_clock_time_past_bare_numbers(f(), pos);
      } else if (const size_t begin = needs.lead_from(size_t(b), seen, *starts, f(), pos, false); begin < f().size()) {
        m = p.search(f(), begin);  // none begins at the end
      }
      if (!m) break;
      fn(*m);
      pos = m->end();
    }
  }

  void cjk_clocks() {
    for (Builtin b : {Builtin::cjk_point_time, Builtin::cjk_period_colon_time}) {
      const bool point = b == Builtin::cjk_point_time;
      each(b, [&](const Match& m) {
        const size_t s = back(m.start()), e = back(m.end());
        if (!boundary_ok(ctx, s, e, false)) return;
        cjk_spans.push_back({s, e});
        if (point && builtin(Builtin::numeral_start).found_in(f().substr(m.end()))) return;
        if (!point && m[3].size() != 2) return;
        const auto raw_hour = cjk_number_value_after_zero(m.text(f(), 2));
        if (!raw_hour) return;
        const std::string_view period = m.text(f(), 1);
        ClockTime c;
        const auto hour = hour_in_period(*raw_hour, period, &c.maybe_pm);
        if (!hour) return;
        int64_t minute = 0;
        if (!point) {
          minute = digits_value(m.text(f(), 3));
        } else if (m[3].found()) {
          minute = 30;
        } else if (m[4].found()) {
          const auto v = cjk_number_value_after_zero(m.text(f(), 4));
          if (!v) return;
          minute = *v;
        }
        if (*hour < 0 || *hour >= 24 || minute < 0 || minute >= 60) return;
        c.names_day = starts_with(period, "今") || starts_with(period, "明");
        c.next_day = starts_with(period, "明");
        c.start = s;
        c.end = e;
        c.hour = uint8_t(*hour);
        c.minute = uint8_t(minute);
        clocks.push_back(c);
      });
    }
  }

  void english_clocks() {
    const std::string_view t = f();
    each(Builtin::clock_time, [&](const Match& m) {
      const Span at = m[1], hour = m[2], minutes = m[3];
      Span meridiem = m[4];
      size_t start = m.start(), end = m.end();
      const bool has_at = at.found() && (at.start == 0 || !is_latin_word_char(decode_at(t, prev_char_start(t, at.start))));
      if (at.found() && !has_at) start = hour.start;
      if (meridiem.found() && meridiem.end < t.size() && is_latin_word_char(decode_at(t, meridiem.end))) {
        if (t[meridiem.end - 1] == '.') {
          meridiem.end -= 1;
          end = meridiem.end;
        } else {
          meridiem = {};
          end = minutes.found() ? minutes.end : hour.end;
        }
      }
      if (!minutes.found() && !meridiem.found() && !has_at) return;
      const size_t s = back(start), e = back(end);
      if (!boundary_ok(ctx, s, e, false)) return;
      for (const Span& c : cjk_spans)
        if (c.start < e && s < c.end) return;
      if (hour.size() > 2 || (minutes.found() && minutes.size() != 2)) return;
      int64_t h = digits_value(m.text(t, 2));
      const int64_t minute = minutes.found() ? digits_value(m.text(t, 3)) : 0;
      const bool am = meridiem.found() && (t[meridiem.start] == 'a' || t[meridiem.start] == 'A');
      if (!minutes.found() || meridiem.found()) {
        if (h < 1 || h > 12) return;
        if (!meridiem.found()) {  // "at 5 6" is no clock time
          const size_t after = white_space_after(t, end);
          if (after > end && digit_at(t, after)) return;
        }
        h = h % 12 + (am ? 0 : 12);
      }
      if (h < 0 || h >= 24 || minute < 0 || minute >= 60) return;
      ClockTime c;
      c.start = s;
      c.end = e;
      c.hour = uint8_t(h);
      c.minute = uint8_t(minute);
      clocks.push_back(c);
    });
  }

  void evening_words() {
    const size_t known = clocks.size();
    each(Builtin::evening_words, [&](const Match& m) {
      const size_t s = back(m.start()), e = back(m.end());
      const bool named_here = std::any_of(clocks.begin(), clocks.begin() + ptrdiff_t(known), [&](const ClockTime& c) {
        return c.names_day && !c.next_day && c.start == s;
      });
      if (!boundary_ok(ctx, s, e, false) && !named_here) return;
      // Which of noon, this evening, tonight and 今晚 matched: their first
      // two letters tell them apart.
      const char first = char(text[s] | 0x20), second = char(text[s + 1] | 0x20);
      ClockTime c;
      c.start = s;
      c.end = e;
      if (first == 'n') {
        c.hour = 12;
        clocks.push_back(c);
        return;
      }
      c.names_day = true;
      c.hour = first == 't' && second == 'h' ? 19 : 21;
      clocks.push_back(c);
      const size_t hi = connector_run_after(text, e);
      for (size_t i = 0; i < known; ++i) {
        const ClockTime& later = clocks[i];
        if (later.next_day || later.start < e || later.start > hi || !connector_between(e, later.start)) continue;
        ClockTime joined = later;
        joined.names_day = true;
        joined.next_day = false;
        joined.start = s;
        clocks.push_back(joined);
      }
    });
  }

  void push_relative_instant(std::vector<ScheduleCandidate>& out, size_t s, size_t e, double minutes) const {
    if (!boundary_ok(ctx, s, e, false) || !(minutes > 0)) return;
    // Any count is accepted by the patterns, so the sum is checked before it
    // becomes an instant: one outside the int64 range is no reading at all,
    // and neither is one whose day lies beyond the four-digit years.
    const double at = double(clock.now_ms) + minutes * 60000.0;
    if (!std::isfinite(at) || at >= 9223372036854775808.0 || at < -9223372036854775808.0) return;
    const int64_t instant = int64_t(at);
    if (instant <= clock.now_ms) return;
    const auto day = days::day_in_range(days::local_day_at(*clock.zones, instant));
    if (!day) return;
    out.push_back(ScheduleCandidate{.kind = ScheduleCandidate::Kind::instant, .instant = instant,
                                    .clock = std::nullopt, .day = day, .start = s, .end = e,
                                    .repeats_daily = false});
  }

  void relative_times(std::vector<ScheduleCandidate>& out) const {
    each(Builtin::in_hours_minutes, [&](const Match& m) {
      const std::string_view n = m.text(f(), 1);
      double count = 0;
      if (is_ascii_digit(char32_t(n[0]))) {
        const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), count);
        if (ec != std::errc() || end != n.data() + n.size()) return;
      } else if (const auto v = cjk_number_value(n)) {
        count = double(*v);
      } else {
        return;
      }
      const bool hours = Lowered(m.text(f(), 2)).view().substr(0, 4) == "hour";
      push_relative_instant(out, back(m.start()), back(m.end()), hours ? count * 60 : count);
    });
    each(Builtin::cjk_in_hours_minutes, [&](const Match& m) {
      const size_t g = m[1].found() ? 1 : 3;
      const auto v = cjk_number_value_after_zero(m.text(f(), g));
      if (!v) return;
      const bool hours = starts_with(m.text(f(), g + 1), "小");
      push_relative_instant(out, back(m.start()), back(m.end()), double(*v) * (hours ? 60 : 1));
    });
  }
};

ScheduleCandidate candidate_of(const ClockTime& c, std::optional<int64_t> day, size_t start, size_t end) {
  return ScheduleCandidate{.kind = ScheduleCandidate::Kind::day, .instant = 0, .clock = c, .day = day,
                           .start = start, .end = end, .repeats_daily = false};
}

ScheduleCandidate date_candidate(const DateMatch& d) {
  return ScheduleCandidate{.kind = ScheduleCandidate::Kind::day, .instant = 0, .clock = std::nullopt, .day = d.day,
                           .start = d.start, .end = d.end, .repeats_daily = false};
}

}  // namespace

// The pattern is "at" and white space, optionally, then the clock digits:
// digits, optionally a colon and digits, and optionally white space and a
// meridiem. Its first match from `from` begins at the first digit (or at an
// "at" right before it), and each optional part matches where it can, so the
// match is read by hand, part after part.
std::optional<Match> search_clock_time(std::string_view text, size_t from, size_t digits_from) {
  const size_t digits = first_digit(text, digits_from);
  if (digits == text.size()) return std::nullopt;
  Match m;
  size_t end = digits;
  while (digit_at(text, end)) ++end;
  m.groups[2] = {digits, end};
  if (end < text.size() && text[end] == ':' && digit_at(text, end + 1)) {
    const size_t minutes = end + 1;
    for (end = minutes; digit_at(text, end);) ++end;
    m.groups[3] = {minutes, end};
  }
  if (const size_t at = white_space_after(text, end), n = meridiem_length(text, at); n > 0) {
    m.groups[4] = {at, at + n};
    end = at + n;
  }
  m.groups[0] = {digits, end};
  if (const auto at = at_word_before(text, digits, from)) {
    m.groups[0].start = *at;
    m.groups[1] = {*at, *at + 2};
  }
  return m;
}

std::optional<Span> search_every_day(std::string_view text, size_t from) {
  for (size_t at = from; at + 8 < text.size(); ++at) {
    if ((text[at] | 0x20) != 'e' || !spells(text, at, "every")) continue;
    const size_t day = white_space_after(text, at + 5);
    if (day > at + 5 && day + 3 <= text.size() && spells(text, day, "day")) return Span{at, day + 3};
  }
  return std::nullopt;
}

bool is_clock_connector(std::string_view between) {
  size_t i = white_space_after(between, 0);
  if (i < between.size() && between[i] == ',') i = white_space_after(between, i + 1);
  if (i == between.size()) return true;
  if (between.size() - i > 2 && (spells(between, i, "at") || spells(between, i, "on") || spells(between, i, "by"))) {
    const size_t end = white_space_after(between, i + 2);
    return end > i + 2 && end == between.size();
  }
  return between.substr(i, 3) == "的" && white_space_after(between, i + 3) == between.size();
}

std::vector<ScheduleCandidate> find_clock(std::string_view text, std::string_view today,
                                          const QuickClock* clock, const DateScan* scan) {
  std::vector<ScheduleCandidate> out;
  if (const auto t = days::parse_day(today)) find_clock(out, text, *t, clock, scan);
  return out;
}

void find_clock(std::vector<ScheduleCandidate>& out, std::string_view text, int64_t today,
                const QuickClock* clock, const DateScan* scan) {
  if (!scan) {
    const DateScan own = scan_dates(text);
    find_clock(out, text, today, clock, &own);
    return;
  }
  out.clear();
  if (!clock) {
    const BoundaryContext ctx{text, scan->may_protect};
    const ClockEdges none;
    for (const DateMatch& d : resolve_dates(text, scan->hits, today, 1, false, date_filter_near_clock(ctx, none)))
      if (!d.ambiguous) out.push_back(date_candidate(d));
    return;
  }

  Scratch& scratch_lists = scratch();
  Finder find(text, *clock, scratch_lists, *scan);
  find.cjk_clocks();
  find.english_clocks();
  find.evening_words();

  ClockEdges& edges = scratch_lists.edges;
  edges.clocks.clear();
  for (const ClockTime& c : find.clocks) edges.clocks.push_back({c.start, c.end});
  std::vector<DateMatch>& dates = scratch_lists.dates;
  resolve_dates(dates, text, scan->hits, today, clock->first_weekday(), true, date_filter_near_clock(find.ctx, edges));

  out.reserve(dates.size() * (1 + find.clocks.size()) + find.clocks.size() * 2 + 4);
  for (const DateMatch& d : dates)
    if (!d.ambiguous) out.push_back(date_candidate(d));

  // The days a clock may name: today, and tomorrow while inside the years.
  const std::optional<int64_t> today_n = today;
  const std::optional<int64_t> tomorrow_n = days::day_in_range(today + 1);
  for (size_t i = 0; i < find.clocks.size(); ++i) {
    const ClockTime& c = find.clocks[i];
    out.push_back(candidate_of(c, c.names_day ? (c.next_day ? tomorrow_n : today_n) : std::nullopt, c.start, c.end));
    for (const DateMatch& d : dates) {
      bool joins = false;
      if (c.names_day && !c.next_day && d.day == today_n && d.start < c.start && c.start < d.end) {
        const std::string_view between = text.substr(d.start, c.start - d.start);
        joins = connector_after(between, 0) == between.size();
      } else if (!c.names_day) {
        joins = find.next_to(c, d.start, d.end);
      }
      if (joins) out.push_back(candidate_of(c, d.day, std::min(c.start, d.start), std::max(c.end, d.end)));
    }
  }

  if (find.may_match(Builtin::every_day)) {
    for (size_t pos = 0; pos < text.size();) {
      const auto m = search_every_day(text, pos);
      if (!m) break;
      pos = m->end;
      if (!boundary_ok(find.ctx, m->start, m->end, false)) continue;
      for (size_t i = 0; i < find.clocks.size(); ++i) {
        const ClockTime& c = find.clocks[i];
        if (c.names_day || !find.next_to(c, m->start, m->end)) continue;
        ScheduleCandidate k = candidate_of(c, std::nullopt, std::min(c.start, m->start), std::max(c.end, m->end));
        k.repeats_daily = true;
        out.push_back(std::move(k));
      }
    }
  }

  find.relative_times(out);
}

}  // namespace bx::quick
