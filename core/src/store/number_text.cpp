/*
 * Converts between numbers and text and measures or trims UTF-8 text, without using the locale.
 * The float reader checks the grammar itself before it lets the library compute the value, so what
 * is accepted does not depend on the library's looser rules. The text functions share one table of
 * white-space sequences and one rule for stepping from character to character.
 */
#include "store/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace bx::store {

namespace {

// Folds ASCII letters of s only; word must already be in lower case.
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
// Length of a white-space character at the start / end of s, or 0.
size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // substr shortens at the end of the text, so a lone first byte compares unequal instead of being
  // read past.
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

// Tries the last one, two and three bytes. The match must fill the whole piece: for " x" the
// prefix is 1 long, not 2, so the text does not end in a space.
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
    // from_chars takes no leading plus, so the sign is cut off here and put back at the end. A
    // second sign, as in "+-1", then fails the grammar.
    body.remove_prefix(1);
  }
  const double inf = std::numeric_limits<double>::infinity();
  if (equals_lower(body, "inf") || equals_lower(body, "infinity")) return neg ? -inf : inf;
  if (equals_lower(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Grammar: digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t i = 0, mantissa_digits = 0;
  // The point itself is not counted: "0.05" has the digits 0, 0, 5, so first_nonzero is 2 and
  // point is 1.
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
    // Further digits are read but no longer added once exp reaches 100000, so it stays below a
    // million and cannot overflow.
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
    // "1e400" has order 1 - 0 + 400 = 401 and becomes infinity; "0.0001e-400" has 1 - 4 - 400 =
    // -403 and becomes zero.
    d = order > 0 ? inf : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating last also covers the out-of-range results, and "-0" gives a negative zero.
  return neg ? -d : d;
}

int64_t saturating_trunc(double d) {
  if (std::isnan(d)) return 0;
  // The bound is 2^63, because the largest int64 has no exact double. Converting a double outside
  // the range is undefined in C++, so the ends and NaN must be handled before the cast.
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

std::string_view trim_unicode_space(std::string_view s) {
  // The start is trimmed first, so text made up of spaces is already empty when the end is looked
  // at.
  for (size_t n; (n = space_prefix(s)) > 0;) s.remove_prefix(n);
  for (size_t n; (n = space_suffix(s)) > 0;) s.remove_suffix(n);
  return s;
}

size_t utf8_sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool has_unicode_space(std::string_view s) {
  // Steps by whole sequences, so a match cannot begin inside a character. A sequence cut off at
  // the end only carries i past the size and ends the loop.
  for (size_t i = 0; i < s.size(); i += utf8_sequence_length(static_cast<unsigned char>(s[i])))
    if (space_prefix(s.substr(i)) > 0) return true;
  return false;
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = utf8_sequence_length(static_cast<unsigned char>(text[i]));
    // A four-byte sequence is a surrogate pair in UTF-16. Sequences of 1, 3 and 4 bytes give 1 + 1
    // + 2 = 4 units.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

}  // namespace bx::store
