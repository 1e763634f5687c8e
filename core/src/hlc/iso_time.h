// ISO 8601 time texts in UTC with milliseconds: the engine's one writer and
// one reader of them (tombstone times, completion, due and reminder times,
// times of remote rows). Calendar conversions are days/civil.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::hlc {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for any epoch ms. The year takes more digits
// when it needs them; a negative year counts its minus sign among the four
// places ("-001").
std::string format_iso_time_ms(int64_t ms);
void append_iso_time_ms(std::string& out, int64_t ms);

// Epoch ms of a date ("YYYY-MM-DD", midnight UTC) or a date with a time
// after "T" or a blank: hours and minutes, optional ":SS", optional fraction
// (first three digits count), then nothing, "Z"/"z" or a six-byte offset
// "+HH:MM" / "-HH:MM". Field slices are signed decimals; hours, minutes and
// seconds have no range limits; a day beyond the month's end rolls over.
// None for any other text, and for any text with a byte outside ASCII.
std::optional<int64_t> parse_iso_time_ms(std::string_view text);

}  // namespace bx::hlc
