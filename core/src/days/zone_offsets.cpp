#include "days/zone_offsets.h"

#include <algorithm>

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"

namespace bx::days {

namespace {
constexpr int64_t kExtendFrom = 9827 * kDayMs;  // a table this long gets copies
constexpr int64_t kCycle = 10227 * kDayMs;      // 28 years of 365.25 days
}  // namespace

ZoneOffsets zone_table(std::vector<ZoneTransition> transitions, int32_t current_offset_min) {
  std::stable_sort(transitions.begin(), transitions.end(),
                   [](const ZoneTransition& a, const ZoneTransition& b) { return a.at < b.at; });
  ZoneOffsets z{std::move(transitions), current_offset_min};
  auto& t = z.transitions;
  if (t.empty()) return z;
  const int64_t first = t.front().at, last = t.back().at;
  const auto span = checked_sub(last, first);
  if (span && *span < kExtendFrom) return z;  // an overflowing span is longer still
  const auto cut = checked_add(first, kCycle);
  size_t n = 0;
  while (n < t.size() && (!cut || t[n].at < *cut)) ++n;
  t.reserve(t.size() + 3 * n);
  for (int64_t k = 1; k <= 3; ++k) {
    for (size_t i = 0; i < n; ++i) {
      const auto at = checked_add(t[i].at, k * kCycle);
      if (at && *at > last) t.push_back({*at, t[i].offset_min});
    }
  }
  return z;
}

int32_t offset_at(const ZoneOffsets& zones, int64_t t) {
  const auto& v = zones.transitions;
  auto it = std::upper_bound(v.begin(), v.end(), t,
                             [](int64_t x, const ZoneTransition& z) { return x < z.at; });
  return it == v.begin() ? zones.base_offset_min : std::prev(it)->offset_min;
}

LocalInstants local_instants(const ZoneOffsets& zones, int64_t day_number, int hour, int minute) {
  LocalInstants out;
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60) return out;
  // The wall time read as if it were UTC; a valid day keeps every sum below
  // far inside the range.
  const int64_t wall = day_number * kDayMs + (int64_t(hour) * 60 + minute) * kMinuteMs;
  // With no transition from a day before the wall time to a day after, the
  // three probes below read one offset: one lookup stands for six.
  const auto& v = zones.transitions;
  const auto next = std::upper_bound(v.begin(), v.end(), wall - kDayMs,
                                     [](int64_t x, const ZoneTransition& z) { return x < z.at; });
  if (next == v.end() || next->at > wall + kDayMs) {
    const int32_t offset = next == v.begin() ? zones.base_offset_min : std::prev(next)->offset_min;
    const int64_t u = wall - int64_t(offset) * kMinuteMs;
    if (offset_at(zones, u) == offset) out.at[out.count++] = u;
    return out;
  }
  for (int64_t probe : {wall - kDayMs, wall, wall + kDayMs}) {
    const int64_t u = wall - int64_t(offset_at(zones, probe)) * kMinuteMs;
    if (u + int64_t(offset_at(zones, u)) * kMinuteMs != wall) continue;
    if (std::find(out.begin(), out.end(), u) != out.end()) continue;
    size_t i = out.count++;  // kept ascending as it grows
    for (; i > 0 && out.at[i - 1] > u; --i) out.at[i] = out.at[i - 1];
    out.at[i] = u;
  }
  return out;
}

std::vector<int64_t> local_instant_to_utc(const ZoneOffsets& zones, std::string_view day, int hour,
                                          int minute) {
  const auto n = parse_day(day);
  if (!n) return {};
  const LocalInstants l = local_instants(zones, *n, hour, minute);
  return std::vector<int64_t>(l.begin(), l.end());
}

namespace {

// The wall clock's milliseconds at an instant, saturating at the ends.
int64_t local_ms(const ZoneOffsets& zones, int64_t instant) {
  return sat_add(instant, int64_t(offset_at(zones, instant)) * kMinuteMs);
}

}  // namespace

int64_t local_day_at(const ZoneOffsets& zones, int64_t instant) { return floor_div(local_ms(zones, instant), kDayMs); }

LocalTime local_time_at(const ZoneOffsets& zones, int64_t instant) {
  const int64_t local = local_ms(zones, instant);
  const int64_t of_day = floor_mod(local, kDayMs);
  LocalTime lt;
  lt.day = format_day(floor_div(local, kDayMs));
  lt.hour = uint8_t(of_day / 3600000);
  lt.minute = uint8_t(of_day / kMinuteMs % 60);
  return lt;
}

}  // namespace bx::days
