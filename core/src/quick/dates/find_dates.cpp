#include "quick/dates/find_dates.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "quick/text/chars.h"
#include "quick/text/needs.h"
#include "quick/text/sort.h"
#include "quick/text/numbers.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

using days::parse_day;

// A group's digits as a number; 0 when absent or unreadable.
int64_t number(std::string_view digits) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  return ec == std::errc() && end == digits.data() + digits.size() ? v : 0;
}

// The same day of the month in the following month, or that month's last day.
std::optional<int64_t> next_month(int64_t t) {
  const days::Civil c = days::civil_from_days(t);
  const int64_t year = c.month == 12 ? c.year + 1 : c.year;
  const unsigned month = c.month == 12 ? 1 : c.month + 1;
  for (int64_t d = c.day; d > 28; --d)
    if (auto n = days::day_number_from_ymd(year, month, d)) return n;
  return days::day_number_from_ymd(year, month, std::min<int64_t>(c.day, 28));
}

struct Resolution {
  std::optional<int64_t> day;  // inside the years 0000..9999
  bool ambiguous = false;
};

Resolution resolve(DateKind kind, std::string_view text, const Match& m, int64_t t, unsigned week_start,
                   bool allow_today) {
  auto group = [&](size_t i) { return m.text(text, i); };
  const auto in_range = [](int64_t n) { return days::day_in_range(n); };
  Resolution r;
  switch (kind) {
    case DateKind::day_after_tomorrow:
    case DateKind::cjk_day_after:
      r.day = in_range(t + 2);
      break;
    case DateKind::today:
      r.day = t;
      break;
    case DateKind::tomorrow:
      r.day = in_range(t + 1);
      break;
    case DateKind::cjk_two_days_after:
      r.day = in_range(t + 3);
      break;
    case DateKind::next_week:
    case DateKind::cjk_next_week:
      r.day = in_range(weekday_in_week(t, week_start, week_start, 1));
      break;
    case DateKind::weekend: {
      const unsigned w = days::weekday_sunday0(t);
      r.day = in_range(t + (w == 6 || w == 0 ? 0 : 6 - int64_t(w)));
      break;
    }
    case DateKind::next_month:
    case DateKind::cjk_next_month:
      r.day = next_month(t);
      break;
    case DateKind::in_days_weeks:
    case DateKind::cjk_in_days_weeks: {
      const auto n = cjk_number_value(group(1));
      if (!n) break;
      const bool weeks = kind == DateKind::in_days_weeks ? Lowered(group(2)).view().substr(0, 4) == "week"
                                                          : group(2) != "天";
      // At most three digits, so the count is small.
      r.day = in_range(t + *n * (weeks ? 7 : 1));
      break;
    }
    case DateKind::weekday: {
      const Lowered name(group(2));
      const auto d = weekday_of(name.view());
      if (!d) break;
      if ((m[1]).found()) {
        r.day = in_range(weekday_in_week(t, *d, week_start, Lowered(group(1)).view() == "next" ? 1 : 0));
      } else {
        r.day = in_range(next_weekday(t, *d, allow_today));
        r.ambiguous = name.view() == "wed" || name.view() == "sat" || name.view() == "sun";
      }
      break;
    }
    case DateKind::cjk_next_weekday:
    case DateKind::cjk_this_weekday:
      r.day = in_range(
          weekday_in_week(t, cjk_weekday_index(group(1)), week_start, kind == DateKind::cjk_next_weekday ? 1 : 0));
      break;
    case DateKind::cjk_weekday:
      r.day = in_range(next_weekday(t, cjk_weekday_index(group(1)), allow_today));
      break;
    case DateKind::month_day:
    case DateKind::day_month: {
      const bool month_first = kind == DateKind::month_day;
      const auto month = month_of(Lowered(group(month_first ? 1 : 2)).view());
      if (!month) break;
      r.day = date_from_month_day_year(t, *month, number(group(month_first ? 2 : 1)), group(3));
      break;
    }
    case DateKind::slashed:
      r.day = date_from_month_day_year(t, number(group(1)), number(group(2)), group(3));
      break;
    case DateKind::iso:
    case DateKind::cjk_ymd:
      r.day = days::day_number_from_ymd(number(group(1)), number(group(2)), number(group(3)));
      break;
    case DateKind::cjk_month_day:
      r.day = upcoming_month_day(t, number(group(1)), number(group(2)));
      break;
  }
  return r;
}

// The table and its needs, each fetched from its own unit once: a lookup
// here is one inline test.
const std::vector<DatePattern>& patterns() {
  static const std::vector<DatePattern>& t = date_patterns();
  return t;
}
const NeedsTable& needs_of_table() {
  static const NeedsTable& t = date_needs();
  return t;
}

// What the search of one entry may skip: the needs of the table over the
// text, with where each needed text last begins.
struct Skip {
  const NeedsTable::Seen* seen = nullptr;
  const NeedsTable::Starts* starts = nullptr;
};

// Searches one entry from `from` and appends its matches that start before
// `limit`; with `growth`, the first search that runs into the end of the text
// is recorded there, and the result tells whether there was one. With
// `skip`, the search stops once the rest of the text lacks the entry's needs
// (a longer text may still find more from there).
bool scan_entry(std::string_view text, const DatePattern& p, uint8_t entry, size_t from, size_t limit,
                std::vector<DateScan::Hit>& hits, DateScan::Growth* growth, const Skip& skip = {}) {
  // No date pattern matches the empty text, so nothing starts at the end;
  // and what appended text could start there never reaches back before it.
  bool stable = true;
  const auto ran_into_end = [&](size_t restart) {
    stable = false;
    *growth = {uint32_t(hits.size()), uint32_t(restart)};
  };
  size_t pos = from;
  while (pos < std::min(text.size(), limit)) {
    if (skip.seen && pos > 0 && !needs_of_table().met_from(entry, *skip.seen, *skip.starts, pos)) {
      if (growth && stable) ran_into_end(pos);
      break;
    }
    // Where the entry's pattern may first match, when the scan tells.
    const auto at = [&](size_t from, bool partial) {
      return skip.seen ? needs_of_table().lead_from(entry, *skip.seen, *skip.starts, text, from, partial) : from;
    };
    // No match begins at the end of the text, where a search that finds no
    // lead text from its start on begins.
    const auto search = [&](size_t from) -> std::optional<Match> {
      const size_t begin = at(from, false);
      return begin < text.size() ? p.search(text, from, begin) : std::nullopt;
    };
    std::optional<Match> m;
    if (growth && stable) {
      const Probe probe = p.probe(text, pos, at(pos, true));
      if (probe.kind == Probe::Kind::Partial) {
        ran_into_end(probe.partial);
        // No match starts before the unfinished one: those starts failed
        // without reaching the end, as they do in any search.
        m = search(std::max(pos, probe.partial));
      } else if (probe.kind == Probe::Kind::Match) {
        m = probe.match;
      }
    } else {
      m = search(pos);
    }
    if (!m || m->start() >= limit) break;
    if (hits.capacity() == 0) hits.reserve(4);  // a line has few dates
    hits.push_back({entry, *m});
    pos = m->end();
  }
  return !stable;
}

}  // namespace

int64_t weekday_in_week(int64_t t, unsigned weekday, unsigned week_start, int64_t weeks) {
  const int64_t w = days::weekday_sunday0(t);
  const int64_t s = week_start, d = weekday;
  return t - (w - s + 7) % 7 + (d - s + 7) % 7 + 7 * weeks;
}

int64_t next_weekday(int64_t t, unsigned weekday, bool allow_today) {
  const int64_t d = (int64_t(weekday) - days::weekday_sunday0(t) + 7) % 7;
  return t + (d == 0 && !allow_today ? 7 : d);
}

std::optional<int64_t> upcoming_month_day(int64_t today, int64_t month, int64_t day) {
  const int64_t year = days::civil_from_days(today).year;
  const auto first = days::day_number_from_ymd(year, month, day);
  if (first && *first >= today) return first;
  if (const auto second = days::day_number_from_ymd(year + 1, month, day)) return second;
  return first;
}

std::optional<int64_t> date_from_month_day_year(int64_t today, int64_t month, int64_t day, std::string_view year) {
  if (year.empty()) return upcoming_month_day(today, month, day);
  const int64_t y = number(year);
  return days::day_number_from_ymd(year.size() == 2 ? 2000 + y : y, month, day);
}

DateScan scan_dates(std::string_view text) {
  DateScan scan;
  scan_dates(text, scan);
  return scan;
}

void scan_dates(std::string_view text, DateScan& scan) {
  scan.hits.clear();
  scan.searched = scan.unstable = 0;
  scan.length = text.size();
  const NeedsTable& needs = needs_of_table();
  scan.seen = needs.scan(text, &scan.starts);
  scan.groups_met = needs.groups_met(scan.seen);
  // The characters of protected words are needed texts of the built-in
  // patterns, so the pass has already looked for them.
  static const NeedsTable::Found marks = needs.texts_set({"#", "@", ".", ":"});
  scan.may_protect = (scan.seen.found & marks).any();
  const auto& table = patterns();
  for (uint32_t met = scan.groups_met[0] & scan.groups_met[1]; met; met &= met - 1) {
    const size_t e = size_t(__builtin_ctz(met));
    scan.searched |= 1u << e;
    if (scan_entry(text, table[e], uint8_t(e), 0, kNoPos, scan.hits, &scan.growth[e], Skip{&scan.seen, &scan.starts}))
      scan.unstable |= 1u << e;
  }
}

bool extend_across(const DateScan& scan, std::string_view longer, std::vector<DateScan::Hit>& hits) {
  const size_t junction = scan.length;
  if (junction == 0 || junction >= longer.size()) return false;
  const auto& table = patterns();
  static const uint32_t english = [&] {
    uint32_t m = 0;
    for (size_t e = 0; e < kDateEntries; ++e) m |= table[e].english ? 1u << e : 0;
    return m;
  }();
  static const uint32_t digits = [&] {
    uint32_t m = 0;
    for (size_t e = 0; e < kDateEntries; ++e) m |= table[e].digits ? 1u << e : 0;
    return m;
  }();
  constexpr uint32_t all = (1u << kDateEntries) - 1;
  // A match across the junction holds the last character before it and the
  // first after it, so both must be of its pattern's alphabet.
  const char32_t last = decode_at(longer, prev_char_start(longer, junction));
  const char32_t first = decode_at(longer, junction);
  uint32_t allowed = 0;
  if (in_english_alphabet(last) && in_english_alphabet(first)) allowed |= english;
  if (in_chinese_alphabet(last) && in_chinese_alphabet(first)) allowed |= all & ~english;
  if (is_ascii_digit(first)) allowed &= digits;
  // Entries searched before are searched again from where they ran into the
  // end; entries not searched before, when the appended text completes their
  // needs, which it can only where it holds the end of a needed text.
  const NeedsTable& needs = needs_of_table();
  const std::string_view more = longer.substr(junction);
  if (!(allowed & (scan.unstable | (needs.may_meet(scan.groups_met, more) & ~scan.searched)))) return false;
  NeedsTable::Seen seen = scan.seen;
  needs.feed(seen, more);
  uint32_t again = scan.unstable;
  for (uint32_t fresh = needs.entries_needing(seen.found & ~scan.seen.found) & ~scan.searched; fresh;
       fresh &= fresh - 1) {
    const size_t e = size_t(__builtin_ctz(fresh));
    if (needs.met(e, seen)) again |= 1u << e;
  }
  const auto from = [&](size_t e) -> size_t { return scan.searched >> e & 1 ? scan.growth[e].restart : 0; };

  // First the entries that may reach across; their hits are kept for the
  // merge below, which the answer usually spares.
  thread_local std::vector<DateScan::Hit> reaching;  // its room reused from call to call
  reaching.clear();
  bool across = false;
  for (uint32_t todo = again & allowed; todo; todo &= todo - 1) {
    const size_t e = size_t(__builtin_ctz(todo)), before = reaching.size();
    scan_entry(longer, table[e], uint8_t(e), from(e), junction, reaching, nullptr);
    across = across || (reaching.size() > before && reaching.back().match.end() > junction);
  }
  if (!across) return false;

  // The scan's hits in table order, an entry searched again taking its new
  // hits in place of those from where it ran into the end.
  hits.clear();
  hits.reserve(scan.hits.size() + reaching.size() + 2);
  size_t i = 0, r = 0;
  for (uint32_t todo = again;; todo &= todo - 1) {
    const size_t e = todo ? size_t(__builtin_ctz(todo)) : kDateEntries;
    for (; i < scan.hits.size() && scan.hits[i].entry < e; ++i) hits.push_back(scan.hits[i]);
    if (e == kDateEntries) return true;
    for (; i < scan.hits.size() && scan.hits[i].entry == e; ++i)
      if (i < scan.growth[e].first_hit) hits.push_back(scan.hits[i]);
    if (allowed >> e & 1) {
      for (; r < reaching.size() && reaching[r].entry == e; ++r) hits.push_back(reaching[r]);
    } else {
      scan_entry(longer, table[e], uint8_t(e), from(e), junction, hits, nullptr);
    }
  }
}

std::vector<DateMatch> resolve_dates(std::string_view text, const std::vector<DateScan::Hit>& hits,
                                     int64_t today, unsigned week_start, bool allow_today,
                                     const SpanFilter& filter) {
  std::vector<DateMatch> out;
  resolve_dates(out, text, hits, today, week_start, allow_today, filter);
  return out;
}

void resolve_dates(std::vector<DateMatch>& out, std::string_view text, const std::vector<DateScan::Hit>& hits,
                   int64_t today, unsigned week_start, bool allow_today, const SpanFilter& filter) {
  out.clear();
  if (hits.empty()) return;
  out.reserve(hits.size());
  const auto& table = patterns();
  for (const DateScan::Hit& hit : hits) {
    const DatePattern& p = table[hit.entry];
    size_t start = hit.match.start();
    const size_t end = hit.match.end();
    if (!p.not_followed_by.empty() && end < text.size()) {
      const std::string_view next = text.substr(end, utf8_length(static_cast<unsigned char>(text[end])));
      if (p.not_followed_by.find(next) != std::string_view::npos) continue;
    }
    if (!filter(start, end, p.english)) {
      if (!p.english) continue;
      const auto c = connector_after(text.substr(0, end), start);
      if (!c) continue;
      start = *c;
      if (!filter(start, end, p.english)) continue;
    }
    const Resolution r = resolve(p.kind, text, hit.match, today, week_start, allow_today);
    if (!r.day) continue;
    out.push_back({*r.day, text.substr(start, end - start), start, end, r.ambiguous});
  }
  stable_sort_few(out.begin(), out.end(), [](const DateMatch& a, const DateMatch& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
}

std::vector<DateMatch> find_dates(std::string_view text, std::string_view today, unsigned week_start,
                                  bool allow_today, const SpanFilter& filter) {
  const auto t = parse_day(today);
  if (!t) return {};
  if (week_start > 6) week_start = 1;
  return resolve_dates(text, scan_dates(text).hits, *t, week_start, allow_today, filter);
}

}  // namespace bx::quick
