#include "store/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace bx::store {

namespace {

bool equals_lower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the UTF-8 sequence at s[i] when it is valid, else the length of
// its maximal invalid prefix with `valid` false (at least 1).
size_t sequence_at(std::string_view s, size_t i, bool& valid) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  valid = true;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      valid = false;
      return k;
    }
    const unsigned char d = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) {
      valid = false;
      return k;
    }
  }
  return need + 1;
}

// Length of a white-space character at the start / end of s, or 0.
size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.substr(0, 2) == "\xC2\x85" || s.substr(0, 2) == "\xC2\xA0") return 2;
  if (s.size() < 3) return 0;
  const std::string_view t = s.substr(0, 3);
  if (t == "\xE1\x9A\x80" || t == "\xE2\x80\xA8" || t == "\xE2\x80\xA9" || t == "\xE2\x80\xAF" ||
      t == "\xE2\x81\x9F" || t == "\xE3\x80\x80")
    return 3;
  if (t[0] == '\xE2' && t[1] == '\x80' && static_cast<unsigned char>(t[2]) >= 0x80 &&
      static_cast<unsigned char>(t[2]) <= 0x8A)
    return 3;  // U+2000..U+200A
  return 0;
}

size_t space_suffix(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_prefix(s.substr(s.size() - n)) == n) return n;
  return 0;
}

}  // namespace

std::optional<double> read_decimal_float(std::string_view s) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (equals_lower(body, "inf") || equals_lower(body, "infinity")) return neg ? -inf : inf;
  if (equals_lower(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Grammar: digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t i = 0, mantissa_digits = 0;
  int64_t first_nonzero = -1, point = -1;  // positions among mantissa digits
  for (; i < body.size() && is_ascii_digit(body[i]); ++i, ++mantissa_digits)
    if (first_nonzero < 0 && body[i] != '0') first_nonzero = int64_t(mantissa_digits);
  point = int64_t(mantissa_digits);
  if (i < body.size() && body[i] == '.') {
    ++i;
    for (; i < body.size() && is_ascii_digit(body[i]); ++i, ++mantissa_digits)
      if (first_nonzero < 0 && body[i] != '0') first_nonzero = int64_t(mantissa_digits);
  }
  if (mantissa_digits == 0) return std::nullopt;
  int64_t exp = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) eneg = body[i++] == '-';
    const size_t start = i;
    for (; i < body.size() && is_ascii_digit(body[i]); ++i)
      if (exp < 100000) exp = exp * 10 + (body[i] - '0');
    if (i == start) return std::nullopt;
    if (eneg) exp = -exp;
  }
  if (i != body.size()) return std::nullopt;

  double d = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The decimal order of the first significant digit tells overflow from
    // underflow.
    const int64_t order = first_nonzero < 0 ? -1 : point - first_nonzero + exp;
    d = order > 0 ? inf : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return neg ? -d : d;
}

int64_t saturating_trunc(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

void append_plain_float(std::string& out, double d) {
  // Fixed notation of the shortest round-trip digits; the largest doubles
  // need 309 digits, the smallest 2 + 323 + 17.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool valid;
    const size_t n = sequence_at(s, i, valid);
    if (!valid) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    bool valid;
    const size_t n = sequence_at(s, i, valid);
    if (valid)
      out.append(s.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  for (size_t n; (n = space_prefix(s)) > 0;) s.remove_prefix(n);
  for (size_t n; (n = space_suffix(s)) > 0;) s.remove_suffix(n);
  return s;
}

}  // namespace bx::store
