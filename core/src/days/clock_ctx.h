// The engine clock as the day functions read it, and the local day, local
// times and local midnight derived from it with the clock's current fixed
// UTC offset (zone transitions are the zone table's business).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::days {

struct ClockCtx {
  int64_t now_ms = 0;          // ms since the Unix epoch, UTC
  int32_t utc_offset_min = 0;  // the current offset
};

// The day text of the local day of now: floor((now + offset) / day).
std::string local_today(const ClockCtx& clock);

// The instant of `minutes` after the local midnight that starts `day`, at the
// clock's current offset. Minutes outside 0..1439 run into the neighbouring
// days. None for an invalid day text or an instant outside the int64 range.
std::optional<int64_t> local_minutes_to_utc_ms(const ClockCtx& clock, std::string_view day,
                                               int64_t minutes);

// Minutes after midnight of an "HH:MM" clock text (exactly five bytes,
// 00:00 to 23:59); none for any other text.
std::optional<int32_t> clock_text_minutes(std::string_view text);

// The instant at which the next local day begins, or `instant` when it lies
// strictly between now and that midnight. Saturates at the ends of the range.
int64_t next_local_midnight_or(const ClockCtx& clock, std::optional<int64_t> instant);

}  // namespace bx::days
