#include "days/day.h"

#include "days/civil.h"

namespace bx::days {

std::optional<int64_t> parse_day(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n) -> std::optional<unsigned> {
    unsigned v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + unsigned(t[i] - '0');
    }
    return v;
  };
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  return days_from_civil(*y, *m, *d);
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
