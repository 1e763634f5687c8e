#include "days/day.h"

#include "days/civil.h"

namespace bx::days {

std::optional<int64_t> parse_day(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  unsigned d[8];
  for (size_t i = 0, k = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    d[k] = unsigned(static_cast<unsigned char>(t[i])) - '0';
    if (d[k++] > 9) return std::nullopt;
  }
  const unsigned y = d[0] * 1000 + d[1] * 100 + d[2] * 10 + d[3];
  const unsigned m = d[4] * 10 + d[5], day = d[6] * 10 + d[7];
  if (m < 1 || m > 12 || day < 1 || day > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, m, day);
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
    const char t[10] = {char('0' + c.year / 1000),     char('0' + c.year / 100 % 10), char('0' + c.year / 10 % 10),
                        char('0' + c.year % 10),       '-',
                        char('0' + c.month / 10),      char('0' + c.month % 10),      '-',
                        char('0' + c.day / 10),        char('0' + c.day % 10)};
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
  std::string s;
  s.reserve(10);
  append_day(s, day_number);
  return s;
}

std::string local_day_text(int64_t now_ms, int64_t utc_offset_min) {
  return format_day(local_day_number(now_ms, utc_offset_min));
}

}  // namespace bx::days
