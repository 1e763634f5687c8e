// Day texts: a local calendar day written YYYY-MM-DD (exactly ten bytes, a
// real date of the proleptic Gregorian calendar) and its day number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::days {

// Day number of a valid day text; none for any other text.
std::optional<int64_t> parse_day(std::string_view text);
bool is_valid_day(std::string_view text);

// The day text of a day number: year zero-padded to four digits, month and
// day to two, joined by hyphens.
std::string format_day(int64_t day_number);
void append_day(std::string& out, int64_t day_number);

// Local day text of an instant at a UTC offset in minutes.
std::string local_day_text(int64_t now_ms, int64_t utc_offset_min);

}  // namespace bx::days
