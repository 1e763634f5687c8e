/*
 * Turns the readings found in a line into one QuickSchedule. build_schedule collects candidates
 * with find_clock, turns the kept entries into dismissed spans, picks the best candidate outside
 * them and fills in day, rule and time. For a clock it hands over to place_clock, which gets the
 * possible instants from clock_candidates and decides whether the clock rolls to a later day, has
 * passed or is missing. Spans are byte offsets; the positions in kept entries count UTF-16 units
 * and are converted first.
 */
#include "quick/schedule/schedule.h"

#include <algorithm>
#include <charconv>

#include "base/checked.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "quick/text/sort.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"
#include "repeat/sheet/simple.h"

namespace bx::quick {

namespace {

// The kept entries: spans named by position, and phrases.
struct Kept {
  std::vector<Span> spans;
  std::vector<std::string> phrases;  // normalised
};

// "10:tomorrow" is positional: only digits before the first colon and something after it. "at
// 5:30" is not, so it is a phrase, which dismisses that reading wherever it occurs.
Kept read_kept(std::string_view text, const std::vector<std::string>& entries) {
  Kept k;
  for (const std::string& entry : entries) {
    const size_t colon = entry.find(':');
    const bool positional = colon != std::string::npos && colon > 0 && colon + 1 < entry.size() &&
                            std::all_of(entry.begin(), entry.begin() + ptrdiff_t(colon),
                                        [](char c) { return c >= '0' && c <= '9'; });
    if (!positional) {
      k.phrases.push_back(normalize_phrase(entry));
      continue;
    }
    uint64_t utf16 = 0;
    const auto [end, ec] = std::from_chars(entry.data(), entry.data() + colon, utf16);
    if (ec != std::errc() || end != entry.data() + colon) continue;  // beyond any text
    const auto at = byte_offset_of_utf16(text, utf16);
    if (!at) continue;
    const std::string_view phrase = std::string_view(entry).substr(colon + 1);
    // The position counts only while the text still has the phrase there, so the dismissal lapses
    // when an edit moves it.
    if (text.substr(*at, phrase.size()) == phrase) k.spans.push_back({*at, *at + phrase.size()});
  }
  return k;
}

bool overlaps_any(const std::vector<Span>& spans, size_t start, size_t end) {
  return std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.start < end && start < s.end; });
}

// Relies on the ascending order that clock_candidates keeps.
std::optional<int64_t> first_at_or_after(const ClockInstants& instants, int64_t t) {
  for (int64_t i : instants)
    if (i >= t) return i;
  return std::nullopt;
}

// The reminder of a clock on a day, rolling a clock without a day of its own
// to the next day once its time has passed. `today` is a day number inside
// the years.
void place_clock(QuickSchedule& s, const ScheduleCandidate& c, const QuickClock& clock, int64_t today) {
  const ClockTime& ct = *c.clock;
  // A clock for the current minute has not passed yet.
  const int64_t now_min = sat_mul(floor_div(clock.now_ms, 60000), 60000);
  std::optional<int64_t> day = c.day ? *c.day : today;
  ClockInstants instants = clock_candidates(*clock.zones, ct, *day);
  // The day after, while inside the years; no instants beyond them.
  const auto next = [&] {
    day = day ? days::day_in_range(*day + 1) : std::nullopt;
    instants = day ? clock_candidates(*clock.zones, ct, *day) : ClockInstants{};
  };
  if (!c.day) {
    // At 10:00 a plain 9am has an instant that has passed, so the next day is tried. When a clock
    // change skips the time today there are no instants, and only these two sorts of clock move
    // on; others stay on today as Missing.
    const bool roll = c.repeats_daily || ct.maybe_pm;
    if ((!instants.empty() || roll) && !first_at_or_after(instants, now_min)) {
      next();
      // The next day may itself skip the wall time, so a rolling clock gets one more day.
      if (roll && instants.empty()) next();
    }
    s.reminder = first_at_or_after(instants, now_min);
    if (!s.reminder) s.issue = TimeIssue::Missing;
  } else if (instants.empty()) {
    s.issue = TimeIssue::Missing;
  } else if (ct.maybe_pm) {
    // A given day is never left: at 10:00, a 3 for today takes 15:00, and at 16:00 it is Passed.
    s.reminder = first_at_or_after(instants, now_min);
    if (!s.reminder) s.issue = TimeIssue::Passed;
  } else if (instants.front() < now_min) {
    s.issue = TimeIssue::Passed;
  } else {
    s.reminder = instants.front();
  }
  s.timed = true;
  if (s.reminder) {
    // Read back from the instant, because a 5 may have become 17:00; without a reminder the hour
    // stays as written.
    const days::LocalTime& lt = s.reminder_local.emplace(days::local_time_at(*clock.zones, *s.reminder));
    s.hour = lt.hour;
    s.minute = lt.minute;
  } else {
    s.hour = ct.hour;
    s.minute = ct.minute;
  }
  // Replaces the day build_schedule wrote, since the clock may have rolled. due_day is left alone
  // and stays empty for a clock without its own day.
  s.due.clear();
  if (day) days::append_day(s.due, *day);
}

}  // namespace

// Needs well-formed text, as it steps by lead byte. In "😀x", unit 0 is byte 0, unit 1 falls inside
// the emoji and gives none, unit 2 is byte 4 and unit 3 is the end.
std::optional<size_t> byte_offset_of_utf16(std::string_view text, uint64_t utf16) {
  uint64_t units = 0;
  for (size_t i = 0; i < text.size(); i += utf8_length(static_cast<unsigned char>(text[i]))) {
    if (units == utf16) return i;
    if (units > utf16) return std::nullopt;
    units += static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
  }
  if (units == utf16) return text.size();
  return std::nullopt;
}

ClockInstants clock_candidates(const days::ZoneOffsets& zones, const ClockTime& clock, int64_t day) {
  ClockInstants out;
  for (const int64_t at : days::local_instants(zones, day, clock.hour, clock.minute)) out.at[out.count++] = at;
  // Hour 12 gets no second reading, as 24 is no hour of the day.
  if (clock.maybe_pm && clock.hour + 12 < 24) {
    for (const int64_t at : days::local_instants(zones, day, clock.hour + 12, clock.minute)) out.at[out.count++] = at;
    stable_sort_few(out.at, out.at + out.count, std::less<>());
  }
  return out;
}

std::optional<QuickSchedule> build_schedule(std::string_view text, std::string_view today,
                                            const std::vector<std::string>& kept, const QuickClock* clock,
                                            const DateScan* scan) {
  const auto today_n = days::parse_day(today);
  if (!today_n) return std::nullopt;
  // The clock's own local day; none beyond the four-digit years.
  const std::optional<int64_t> local_n =
      clock ? days::day_in_range(days::local_day_at(*clock->zones, clock->now_ms)) : today_n;
  if (!local_n) return std::nullopt;
  // Refilled in the room of the previous call on this thread.
  thread_local std::vector<ScheduleCandidate> candidates;
  find_clock(candidates, text, *local_n, clock, scan);

  Kept k = read_kept(text, kept);
  if (!k.phrases.empty()) {
    for (const ScheduleCandidate& c : candidates) {
      const std::string phrase = normalize_phrase(text.substr(c.start, c.end - c.start));
      // Dismissing the span, not just the candidate, also drops readings that overlap it: without
      // "tomorrow at 5pm", "tomorrow" is not chosen in its place.
      if (std::find(k.phrases.begin(), k.phrases.end(), phrase) != k.phrases.end()) k.spans.push_back({c.start, c.end});
    }
  }

  // The first by position, the longest on equal starts, a clock before a
  // plain date on equal spans, the earliest found on full ties.
  const auto before = [](const ScheduleCandidate& a, const ScheduleCandidate& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.clock.has_value() && !b.clock.has_value();
  };
  // Points into the thread's reused vector, so it holds only until the next find_clock on this
  // thread.
  const ScheduleCandidate* chosen = nullptr;
  for (const ScheduleCandidate& c : candidates)
    if (!overlaps_any(k.spans, c.start, c.end) && (!chosen || before(c, *chosen))) chosen = &c;
  if (!chosen) return std::nullopt;

  const ScheduleCandidate& c = *chosen;
  QuickSchedule s;
  s.phrase_key = text.substr(c.start, c.end - c.start);
  s.start = c.start;
  s.end = c.end;
  if (c.repeats_daily) s.repeat = repeat::write_rule(repeat::SimpleRule{{}, 1, repeat::Freq::daily});
  if (c.day) {
    s.due_day = c.day;
    days::append_day(s.due, *c.day);
  }
  // Without a clock there is no zone table to place a time with, so the schedule ends with phrase,
  // day and rule.
  if (!clock) return s;
  if (c.kind == ScheduleCandidate::Kind::instant) {
    s.reminder = c.instant;
    s.timed = true;
    const days::LocalTime& lt = s.reminder_local.emplace(days::local_time_at(*clock->zones, c.instant));
    s.hour = lt.hour;
    s.minute = lt.minute;
  } else if (c.clock) {
    place_clock(s, c, *clock, *local_n);
  }
  return s;
}

}  // namespace bx::quick
