/*
 * Splits epoch milliseconds into a day number and the milliseconds within that day, and puts a
 * time together again from the same two parts. The writer pads each field to fixed places. The
 * reader looks for its fields at those fixed places, checks them one after another and adds them
 * up. Years from -999 to 9999 fill exactly four places, so only they can be read back.
 */
#include "hlc/iso_time.h"

#include <charconv>

#include "base/checked.h"
#include "days/civil.h"

namespace bx::hlc {

namespace {

constexpr int64_t kDayMs = 86'400'000;

// The buffer holds the longest uint64_t (20 digits), so to_chars cannot fail. Values wider than
// the width are written whole, never cut.
void append_padded(std::string& out, uint64_t v, size_t width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const size_t len = size_t(r.ptr - buf);
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

// A signed decimal filling the whole slice: an optional sign, then at least
// one digit and nothing else.
std::optional<int64_t> slice_int(std::string_view t, size_t from, size_t len) {
  // substr would silently shorten a slice that runs past the end, and a shorter number would then
  // pass.
  if (from + len > t.size()) return std::nullopt;
  std::string_view s = t.substr(from, len);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');  // at most four digits: cannot overflow
  }
  return neg ? -v : v;
}

}  // namespace

void append_iso_time_ms(std::string& out, int64_t ms) {
  // Rounding down keeps times before 1970 in the right day: -1 gives day -1 and 86'399'999 ms
  // within it, the last millisecond of 1969.
  const int64_t day = floor_div(ms, kDayMs);
  // Not ms - day * kDayMs: that product leaves int64 for the earliest times.
  const int64_t in_day = floor_mod(ms, kDayMs);
  const days::Civil c = days::civil_from_days(day);
  if (c.year < 0) {
    out.push_back('-');
    // The magnitude is taken in unsigned arithmetic.
    append_padded(out, uint64_t(0) - uint64_t(c.year), 3);
  } else {
    append_padded(out, uint64_t(c.year), 4);
  }
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
  out.push_back('T');
  append_padded(out, uint64_t(in_day / 3'600'000), 2);
  out.push_back(':');
  append_padded(out, uint64_t(in_day / 60'000 % 60), 2);
  out.push_back(':');
  append_padded(out, uint64_t(in_day / 1000 % 60), 2);
  out.push_back('.');
  append_padded(out, uint64_t(in_day % 1000), 3);
  out.push_back('Z');
}

std::string format_iso_time_ms(int64_t ms) {
  std::string s;
  s.reserve(24);
  append_iso_time_ms(s, ms);
  return s;
}

std::optional<int64_t> parse_iso_time_ms(std::string_view t) {
  // Later steps do not examine the character between hours and minutes or the one inside an
  // offset, so without this loop a non-ASCII byte could pass there.
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  const auto year = slice_int(t, 0, 4), month = slice_int(t, 5, 2), day = slice_int(t, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  // 31 is the bound for every month; days_from_civil carries an excess day into the next month.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  const int64_t base = days::days_from_civil(*year, unsigned(*month), unsigned(*day)) * kDayMs;
  if (t.size() == 10) return base;

  // The size is at least 11 here, so t[10] exists; hours and minutes need 16.
  if ((t[10] != 'T' && t[10] != ' ') || t.size() < 16) return std::nullopt;
  const auto hours = slice_int(t, 11, 2), minutes = slice_int(t, 14, 2);
  if (!hours || !minutes) return std::nullopt;
  int64_t seconds = 0;
  size_t at = 16;
  // An incomplete ":1" at the end is not taken here; it stays in the rest and is refused there.
  if (t.size() >= 19 && t[16] == ':') {
    const auto s = slice_int(t, 17, 2);
    if (!s) return std::nullopt;
    seconds = *s;
    at = 19;
  }
  int64_t millis = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    int taken = 0;
    // Digits after the third are passed over, not rounded, so that the rest starts at the zone.
    for (; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at)
      if (taken < 3) {
        millis = millis * 10 + (t[at] - '0');
        ++taken;
      }
    // Scales short fractions: ".05" has read 5 from two digits and becomes 50.
    for (; taken < 3; ++taken) millis *= 10;
  }
  const std::string_view rest = t.substr(at);
  int64_t offset_min = 0;
  if (rest.empty() || rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-')) {
    const auto oh = slice_int(rest, 1, 2), om = slice_int(rest, 4, 2);
    if (!oh || !om) return std::nullopt;
    offset_min = *oh * 60 + *om;
    if (rest[0] == '-') offset_min = -offset_min;
  } else {
    return std::nullopt;
  }
  // The offset is subtracted because local time runs ahead of UTC by it: 10:30+02:00 is 08:30 UTC.
  return base + *hours * 3'600'000 + *minutes * 60'000 + seconds * 1000 + millis -
         offset_min * 60'000;
}

}  // namespace bx::hlc
