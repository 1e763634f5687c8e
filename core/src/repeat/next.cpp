/*
 * Works out the next occurrence as a day number and makes a text of it only at the end.
 * next_occurrence and next_in_series read the rule and the anchor and hand them to
 * next_day_number. That adds days for daily and weekly rules, moves the month for plain monthly
 * and yearly ones, and otherwise tries period after period until candidates_in finds a day after
 * the anchor. Only next_in_series heeds COUNT and UNTIL.
 */
#include "repeat/next.h"

#include <algorithm>

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "repeat/rule/count.h"
#include "repeat/rule/parse.h"

namespace bx::repeat {
namespace {

// Periods searched for a day that the rule picks: four years of months, so
// that a fifth Monday or a 29 February is always found.
constexpr int64_t kPeriods = 49;

bool preferred(int64_t day) { return day >= 1 && day <= 31; }

// Needs at least one listed day, or the search for `first` has nothing to stop at. Weekdays count
// from Monday as 0: from Friday 2026-01-09 with MO,WE,FR and interval 2, no listed day follows 4,
// so the result is 14 - 4 + 0 = 10 days on, 2026-01-19.
int64_t weekly_with_days(const RepeatRule& rule, int64_t anchor) {
  WeekdaySet listed;
  for (Weekday d : rule.by_day) listed.add(d);
  const unsigned w = unsigned(weekday_of_day_number(anchor));
  for (unsigned l = w + 1; l < 7; ++l)
    if (listed.has(l)) return anchor + (l - w);
  // Past the last listed day of this week: the first listed day of the week
  // `interval` weeks on.
  unsigned first = 0;
  while (!listed.has(first)) ++first;
  return anchor + 7 * int64_t(rule.interval) - w + first;
}

// The month a period covers.
struct Month {
  int64_t year;
  unsigned month;
};

Month period_month(const RepeatRule& rule, const AnchorDate& a, int64_t month_step, int64_t i) {
  if (rule.freq == Freq::monthly) {
    // Counting months from year 0 carries over year ends: 2025-11 plus 3 is 2025 * 12 + 10 + 3 =
    // 24313, which divides into year 2026 and remainder 1, February.
    const int64_t index = a.year * 12 + (int64_t(a.month) - 1) + i * month_step;
    return {floor_div(index, 12), unsigned(floor_mod(index, 12)) + 1};
  }
  // For yearly rules month_step is a multiple of 12, so this division is exact.
  return {a.year + i * (month_step / 12),
          rule.by_month ? unsigned(*rule.by_month) : a.month};
}

// `month_day` is passed apart from the rule because next_day_number may put the anchor's own day
// in its place. When it is set, ordinals and positions are not looked at.
std::optional<int64_t> candidates_in(const RepeatRule& rule, std::optional<int32_t> month_day,
                                     const AnchorDate& a, Month p) {
  const unsigned dim = days::days_in_month(p.year, p.month);
  if (dim == 0) return std::nullopt;  // an anchor month outside 1..12
  // Candidates only ever lie in this month, so "after the anchor" compares
  // (year, month, day) as written, which is the order of the day texts.
  const bool later_month = p.year != a.year ? p.year > a.year : p.month > a.month;
  const bool same_month = p.year == a.year && p.month == a.month;
  if (!later_month && !same_month) return std::nullopt;
  // 0 means nothing found yet, as days of the month start at 1.
  unsigned best = 0;
  auto consider = [&](unsigned d) {
    if ((later_month || d > a.day) && (best == 0 || d < best)) best = d;
  };
  if (month_day) {
    // Negative days count back from the month's end: -1 in a month of 30 gives 30, while -31 in
    // one of 28 gives -2 and is clamped to 1.
    const int64_t n = *month_day < 0 ? *month_day + int64_t(dim) + 1 : *month_day;
    consider(unsigned(std::clamp<int64_t>(n, 1, dim)));
  } else {
    const int64_t first_day = days::days_from_civil(p.year, p.month, 1);
    const unsigned first_wd = unsigned(weekday_of_day_number(first_day));
    for (const NthWeekday& item : rule.by_day_nth) {
      // January 2026 starts on a Thursday (3), so its first Monday is 1 + (0 + 7 - 3) % 7 = 5 and
      // k is 4. Ordinal -1 gives pos 3, the 26th; ordinal 5 gives pos 4, which is out of range, so
      // the month offers nothing.
      const unsigned first = 1 + (unsigned(item.day) + 7 - first_wd) % 7;
      const int32_t k = int32_t((dim - first) / 7 + 1);
      const int32_t pos = item.n > 0 ? item.n - 1 : item.n + k;
      if (pos >= 0 && pos < k) consider(first + 7 * unsigned(pos));
    }
    if (!rule.by_set_pos.empty()) {
      WeekdaySet listed;
      for (Weekday d : rule.by_day) listed.add(d);
      unsigned days[31];
      int32_t k = 0;
      for (unsigned d = 1, wd = first_wd; d <= dim; ++d, wd = wd == 6 ? 0 : wd + 1)
        if (listed.has(wd)) days[k++] = d;
      for (int32_t p : rule.by_set_pos) {
        // Position 0 becomes k and drops out with the other positions beyond the list.
        const int32_t index = p > 0 ? p - 1 : p + k;
        if (index >= 0 && index < k) consider(days[index]);
      }
    }
  }
  if (best == 0) return std::nullopt;
  return days::days_from_civil(p.year, p.month, best);
}

std::optional<int64_t> period_search(const RepeatRule& rule, std::optional<int32_t> month_day,
                                     const AnchorDate& a, int64_t month_step) {
  // Periods only move forward, so the first one with a candidate holds the nearest day.
  for (int64_t i = 0; i < kPeriods; ++i)
    if (auto d = candidates_in(rule, month_day, a, period_month(rule, a, month_step, i))) return d;
  return std::nullopt;
}

}  // namespace

int64_t add_months_clamped(const AnchorDate& a, int64_t months, int64_t preferred_day) {
  // An anchor month past 12 runs on into the next year: 2026-13 plus one month is 2027-02.
  const int64_t total = a.year * 12 + (int64_t(a.month) - 1) + months;
  const int64_t year = floor_div(total, 12);
  const unsigned month = unsigned(floor_mod(total, 12)) + 1;
  const int64_t day = preferred(preferred_day) ? preferred_day : a.day;
  const unsigned dim = days::days_in_month(year, month);
  return days::days_from_civil(year, month, unsigned(std::clamp<int64_t>(day, 1, dim)));
}

std::optional<int64_t> period_candidates(const RepeatRule& rule, const AnchorDate& anchor,
                                         int64_t month_step, int64_t i) {
  return candidates_in(rule, rule.by_month_day, anchor, period_month(rule, anchor, month_step, i));
}

std::optional<int64_t> next_day_number(const RepeatRule& rule, const AnchorDate& anchor,
                                       int64_t preferred_day) {
  const int64_t day = anchor_day_number(anchor);
  const int64_t interval = rule.interval;
  switch (rule.freq) {
    case Freq::daily:
      return days::day_in_range(day + interval);
    case Freq::weekly:
      if (rule.by_day.empty()) return days::day_in_range(day + 7 * interval);
      return days::day_in_range(weekly_with_days(rule, day));
    case Freq::monthly:
    case Freq::yearly:
      break;
  }
  const int64_t step = rule.freq == Freq::monthly ? interval : 12 * interval;
  if (!rule.by_month_day && rule.by_day_nth.empty() && rule.by_set_pos.empty()) {
    // A yearly rule tied to a month keeps the anchor's own day of month.
    if (rule.freq != Freq::yearly || !rule.by_month)
      return days::day_in_range(add_months_clamped(anchor, step, preferred_day));
    // The anchor's day stands in for BYMONTHDAY, and period 0 can still give a day this year:
    // 2026-01-15 with BYMONTH=3 leads to 2026-03-15.
    const auto d = period_search(rule, int32_t(anchor.day), anchor, step);
    return d ? days::day_in_range(*d) : std::nullopt;
  }
  const auto d = period_search(rule, rule.by_month_day, anchor, step);
  return d ? days::day_in_range(*d) : std::nullopt;
}

std::string next_occurrence(std::string_view anchor, std::string_view rule_text,
                            int64_t preferred_day) {
  const auto rule = parse_recurrence(rule_text);
  const auto a = parse_anchor_date(anchor);
  if (!rule.ok() || !a) return {};
  const auto next = next_day_number(*rule, *a, preferred_day);
  return next ? days::format_day(*next) : std::string();
}

std::optional<SeriesStep> next_in_series(std::string_view anchor, std::string_view rule_text,
                                         int64_t preferred_day) {
  const auto rule = parse_recurrence(rule_text);
  if (!rule.ok()) return std::nullopt;
  if (rule->count && *rule->count < 2) return std::nullopt;
  const auto a = parse_anchor_date(anchor);
  if (!a) return std::nullopt;
  const auto next = next_day_number(*rule, *a, preferred_day);
  if (!next) return std::nullopt;
  std::string day = days::format_day(*next);
  // Both texts have the form YYYY-MM-DD, so their text order is the order of days.
  if (rule->until && day > *rule->until) return std::nullopt;
  // Only the COUNT in the text is rewritten; a rule without one is carried on as it was.
  std::string carried =
      rule->count ? set_rule_count(rule_text, *rule->count - 1) : std::string(rule_text);
  return SeriesStep{std::move(day), std::move(carried)};
}

}  // namespace bx::repeat
