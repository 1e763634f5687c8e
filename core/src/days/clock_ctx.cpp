/*
 * Derives the local day from the engine clock and turns local times back into UTC instants by
 * subtracting the offset. Overflow gives none where the result is optional, and saturates where an
 * instant must be returned.
 */
#include "days/clock_ctx.h"

#include "base/checked.h"
#include "days/civil.h"
#include "days/day.h"

namespace bx::days {

std::string local_today(const ClockCtx& clock) {
  return local_day_text(clock.now_ms, clock.utc_offset_min);
}

std::optional<int64_t> local_minutes_to_utc_ms(const ClockCtx& clock, std::string_view day,
                                               int64_t minutes) {
  const auto n = parse_day(day);
  if (!n) return std::nullopt;
  // 09:00 at offset 120 is 540 - 120 = 420 minutes after the UTC midnight of that day.
  const auto rel = checked_sub(minutes, clock.utc_offset_min);
  if (!rel) return std::nullopt;
  const auto rel_ms = checked_mul(*rel, kMinuteMs);
  if (!rel_ms) return std::nullopt;
  return checked_add(*n * kDayMs, *rel_ms);  // a valid day's midnight is far inside the range
}

std::optional<int32_t> clock_text_minutes(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The size test runs first, so the indexed reads stay inside the text.
  if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) || !digit(t[3]) || !digit(t[4]))
    return std::nullopt;
  const int32_t hours = (t[0] - '0') * 10 + (t[1] - '0');
  const int32_t minutes = (t[3] - '0') * 10 + (t[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

int64_t next_local_midnight_or(const ClockCtx& clock, std::optional<int64_t> instant) {
  const int64_t day = local_day_number(clock.now_ms, clock.utc_offset_min);
  const int64_t midnight =
      sat_add(sat_sub(sat_mul(day, kDayMs), int64_t(clock.utc_offset_min) * kMinuteMs), kDayMs);
  // An instant equal to now fails the strict test, so a moment already reached is not returned
  // again.
  if (instant && clock.now_ms < *instant && *instant < midnight) return *instant;
  return midnight;
}

}  // namespace bx::days
