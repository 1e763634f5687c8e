#include "days/day.h"

#include <cstring>

#include "days/civil.h"

namespace bx::days {

namespace {

std::optional<int64_t> read_day(std::string_view t) {
  if (t[4] != '-' || t[7] != '-') return std::nullopt;
  // The eight digits checked a word at a time: a byte is a digit when its
  // high half is 3 and adding 6 keeps it so (no byte carries into the next).
  uint32_t year_bytes;
  uint16_t month_bytes, day_bytes;
  std::memcpy(&year_bytes, t.data(), 4);
  std::memcpy(&month_bytes, t.data() + 5, 2);
  std::memcpy(&day_bytes, t.data() + 8, 2);
  const uint64_t digits = uint64_t(year_bytes) << 32 | uint32_t(month_bytes) << 16 | day_bytes;
  constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull, kSixes = 0x0606060606060606ull;
  if ((digits & kHigh) != kThrees || ((digits + kSixes) & kHigh) != kThrees) return std::nullopt;
  const auto digit = [&](size_t i) { return unsigned(static_cast<unsigned char>(t[i])) - unsigned('0'); };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3);
  const unsigned d5 = digit(5), d6 = digit(6), d8 = digit(8), d9 = digit(9);
  const unsigned y = d0 * 1000 + d1 * 100 + d2 * 10 + d3;
  const unsigned m = d5 * 10 + d6, day = d8 * 10 + d9;
  // Years 0..9999 only: plain arithmetic serves.
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || day < 1) return std::nullopt;
  const bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  if (day > kDays[m - 1] + unsigned(m == 2 && leap)) return std::nullopt;
  // days_from_civil for a non-negative year of the 400-year era of 0..399 shifted.
  const unsigned yy = y - (m <= 2);  // may wrap for year 0, handled below
  if (y == 0 && m <= 2) return days_from_civil(0, m, day);
  const unsigned era = yy / 400, yoe = yy - era * 400;
  const unsigned mp = m > 2 ? m - 3 : m + 9;
  const unsigned doy = (153 * mp + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

}  // namespace

std::optional<int64_t> parse_day(std::string_view t) {
  if (t.size() != 10) return std::nullopt;
  // Callers read the same few texts again and again (today's above all, often
  // in turn with one other day), so each thread keeps its last two texts and
  // what it read, the latest first.
  struct Last {
    char text[10] = {};  // no day text: the result below is not yet read
    std::optional<int64_t> day;
  };
  thread_local Last last[2];
  if (std::memcmp(last[0].text, t.data(), 10) == 0) return last[0].day;
  if (std::memcmp(last[1].text, t.data(), 10) == 0) return last[1].day;
  last[1] = last[0];
  std::memcpy(last[0].text, t.data(), 10);
  last[0].day = read_day(t);
  return last[0].day;
}

bool is_valid_day(std::string_view text) { return parse_day(text).has_value(); }

static void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  int n = 0;
  const bool neg = v < 0;
  uint64_t u = neg ? 0 - uint64_t(v) : uint64_t(v);
  do {
    buf[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) out.push_back('-');
  for (int i = n + (neg ? 1 : 0); i < width; ++i) out.push_back('0');
  while (n) out.push_back(buf[--n]);
}

void append_day(std::string& out, int64_t day_number) {
  const Civil c = civil_from_days(day_number);
  if (c.year >= 0 && c.year <= 9999) {  // every valid day text: written in one go
    const unsigned y = unsigned(c.year), hi = y / 100, lo = y % 100;
    const char t[10] = {char('0' + hi / 10), char('0' + hi % 10),      char('0' + lo / 10), char('0' + lo % 10),
                        '-',                 char('0' + c.month / 10), char('0' + c.month % 10),
                        '-',                 char('0' + c.day / 10),   char('0' + c.day % 10)};
    out.append(t, 10);
    return;
  }
  append_padded(out, c.year, 4);
  out.push_back('-');
  append_padded(out, c.month, 2);
  out.push_back('-');
  append_padded(out, c.day, 2);
}

std::string format_day(int64_t day_number) {
  // Callers write the same few days again and again (today's above all), so
  // each thread keeps the last ten-byte text it wrote.
  struct Last {
    int64_t number = 0;
    char text[10] = {'1', '9', '7', '0', '-', '0', '1', '-', '0', '1'};
  };
  thread_local Last last;
  if (day_number == last.number) return std::string(last.text, 10);
  std::string s;
  s.reserve(10);
  append_day(s, day_number);
  if (s.size() == 10) {
    last.number = day_number;
    std::memcpy(last.text, s.data(), 10);
  }
  return s;
}

std::string local_day_text(int64_t now_ms, int64_t utc_offset_min) {
  return format_day(local_day_number(now_ms, utc_offset_min));
}

}  // namespace bx::days
