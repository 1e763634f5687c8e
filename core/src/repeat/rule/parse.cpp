/*
 * Turns a rule text into a RepeatRule in one pass: read_rule cuts it at ';', looks up each key and
 * gives the value to read_part, which fills the rule or reports the error of that key. Checks that
 * involve several parts wait until the loop has ended, because parts come in any order. Both
 * public readers take this path, and the Reader value handed down selects the branches where they
 * differ. The first failure ends the reading, and the caller then gets an error instead of a
 * partly filled rule.
 */
#include "repeat/rule/parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/checked.h"
#include "base/utf8.h"

namespace bx::repeat {
namespace {

enum class Reader : uint8_t { recurrence, picker };

// The values index kKeys and are also the bit numbers in read_rule's seen mask, so this order and
// that of kKeys must stay the same.
enum class Key : uint8_t { freq, interval, by_day, by_month_day, by_month, by_set_pos, wkst, until, count };

constexpr std::string_view kKeys[] = {"FREQ",     "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH",
                                      "BYSETPOS", "WKST",     "UNTIL", "COUNT"};

// Byte-wise equality of short texts; cheaper than a library compare here.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::optional<Key> key_of(std::string_view k) {
  for (size_t i = 0; i < std::size(kKeys); ++i)
    if (same(k, kKeys[i])) return Key(i);
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number, which is how "COUNT=" and a lone "-" are refused.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// An optional "-" and one or more digits, within the signed 64-bit range.
// Accumulated downwards so that the minimum fits.
std::optional<int64_t> read_int(std::string_view s) {
  const bool neg = !s.empty() && s[0] == '-';
  if (neg) s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  // "12" runs 0, -1, -12 and is negated at the end.
  int64_t v = 0;
  for (char c : s) {
    auto m = checked_mul(v, 10);
    if (!m) return std::nullopt;
    auto d = checked_sub(*m, c - '0');
    if (!d) return std::nullopt;
    v = *d;
  }
  if (neg) return v;
  // 9223372036854775808 without a sign gets this far, but its positive form does not fit in
  // int64_t and negating it would overflow.
  if (v == kI64Min) return std::nullopt;
  return -v;
}

// Digits only, within the unsigned 64-bit range.
std::optional<uint64_t> read_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  uint64_t v = 0;
  for (char c : s)
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v))
      return std::nullopt;
  return v;
}

// The picker's INTERVAL: a decimal floating-point number (sign, fraction and
// exponent allowed) that is a whole number.
std::optional<int64_t> read_whole_decimal(std::string_view s) {
  s = trim_white_space(s);
  // std::from_chars takes no leading '+', so it is dropped here. "+-2" has to be refused at once,
  // or the rest would read as -2.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  // from_chars also reads "inf", "nan" and hexadecimal forms; only plain
  // decimal text is a number here.
  size_t i = s.size() && s[0] == '-' ? 1 : 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.')
    for (++i; i < s.size() && is_digit(s[i]); ++i) ++digits;
  // Digits on both sides of the point count together: ".5e1" passes, "." does not.
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i == s.size() || !is_digit(s[i])) return std::nullopt;
    while (i < s.size() && is_digit(s[i])) ++i;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  // The bounds keep the cast below exact and in range; the narrower 1..999 is checked by
  // read_part.
  if (!std::isfinite(v) || v != std::floor(v) || v < -1e6 || v > 1e6) return std::nullopt;
  return int64_t(v);
}

Result<void, RuleError> read_by_day(std::string_view value, RepeatRule& rule) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    // After a trailing comma nothing is left, so the loop ends just as it does after the last
    // item.
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (item.empty()) continue;
    if (item.size() < 2) return err(RuleError::bad_by_day);
    // The day is the last two bytes and the rest is the ordinal: "-1FR" splits into "-1" and "FR".
    const auto day = weekday_index(item.substr(item.size() - 2));
    if (!day) return err(RuleError::bad_by_day);
    std::string_view prefix = item.substr(0, item.size() - 2);
    if (prefix.empty()) {
      rule.by_day.push_back(Weekday(*day));
      continue;
    }
    const bool neg = prefix[0] == '-';
    if (prefix[0] == '+' || neg) prefix.remove_prefix(1);
    // At most two digits may follow the sign, so n cannot exceed 99 below. "05" is accepted and
    // gives 5, while "+MO" has no digits and fails.
    if (prefix.empty() || prefix.size() > 2 || !all_digits(prefix))
      return err(RuleError::bad_by_day);
    int32_t n = 0;
    for (char c : prefix) n = n * 10 + (c - '0');
    if (n == 0 || n > 5) return err(RuleError::bad_by_day);
    rule.by_day_nth.push_back(NthWeekday{neg ? -n : n, Weekday(*day)});
  }
  return Ok{};
}

// A signed value that is not 0 and at most `limit` in absolute value.
std::optional<int32_t> read_signed_up_to(std::string_view s, int64_t limit) {
  const auto v = read_int(s);
  // With the limit of 31 that the callers pass, the narrowing cast cannot lose anything.
  if (!v || *v == 0 || *v < -limit || *v > limit) return std::nullopt;
  return int32_t(*v);
}

// Order and duplicates are kept and empty items skipped, so "-1,,2" gives -1 and 2. An empty value
// adds nothing and is no error.
Result<void, RuleError> read_by_set_pos(std::string_view value, RepeatRule& rule) {
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    if (item.empty()) continue;
    const auto p = read_signed_up_to(item, 31);
    if (!p) return err(RuleError::bad_by_set_pos);
    rule.by_set_pos.push_back(*p);
  }
  return Ok{};
}

// YYYYMMDD, YYYYMMDDTHHMMSS or YYYYMMDDTHHMMSSZ; only the date is kept.
Result<void, RuleError> read_until(std::string_view v, RepeatRule& rule) {
  const size_t n = v.size();
  // The fixed offsets used below rely on these lengths.
  if (n != 8 && n != 15 && n != 16) return err(RuleError::bad_until);
  if (!all_digits(v.substr(0, 8))) return err(RuleError::bad_until);
  if (n >= 15 && (v[8] != 'T' || !all_digits(v.substr(9, 6)))) return err(RuleError::bad_until);
  if (n == 16 && v[15] != 'Z') return err(RuleError::bad_until);
  std::string day;
  day.reserve(10);
  // "20261231" becomes "2026-12-31". Month and day are not checked against a calendar, so later
  // code may meet a date such as "2026-13-99".
  day.append(v.substr(0, 4)).append(1, '-').append(v.substr(4, 2)).append(1, '-').append(v.substr(6, 2));
  rule.until = std::move(day);
  return Ok{};
}

Result<void, RuleError> read_count(std::string_view v, Reader reader, RepeatRule& rule) {
  if (reader == Reader::recurrence) {
    const auto c = all_digits(v) ? read_int(v) : std::nullopt;
    if (!c || *c < 1) return err(RuleError::bad_count);
    rule.count = *c;
    return Ok{};
  }
  const auto c = read_u64(v);
  if (!c || *c < 1) return err(RuleError::bad_count);
  // The cap comes before the cast, because values from 9223372036854775808 up do not fit in
  // int64_t.
  rule.count = int64_t(std::min<uint64_t>(*c, std::numeric_limits<uint32_t>::max()));
  return Ok{};
}

Result<void, RuleError> read_part(Key key, std::string_view v, Reader reader, RepeatRule& rule) {
  switch (key) {
    case Key::freq:
      // The position in kFreqNames becomes the Freq value, so both must list the frequencies in
      // the same order.
      for (size_t i = 0; i < kFreqNames.size(); ++i)
        if (same(v, kFreqNames[i])) {
          rule.freq = Freq(i);
          return Ok{};
        }
      return err(RuleError::bad_freq);
    case Key::interval: {
      const auto n = reader == Reader::recurrence ? read_int(v) : read_whole_decimal(v);
      // A failed read and a number out of range give the same error. The check also makes the cast
      // to unsigned valid.
      if (!n || *n < 1 || *n > 999) return err(RuleError::bad_interval);
      rule.interval = uint32_t(*n);
      return Ok{};
    }
    case Key::by_day:
      return read_by_day(v, rule);
    case Key::by_month_day:
      if (auto d = read_signed_up_to(v, 31)) {
        rule.by_month_day = *d;
        return Ok{};
      }
      return err(RuleError::bad_by_month_day);
    case Key::by_month: {
      const auto m = read_int(v);
      if (!m || *m < 1 || *m > 12) return err(RuleError::bad_by_month);
      rule.by_month = int32_t(*m);
      return Ok{};
    }
    case Key::by_set_pos:
      return read_by_set_pos(v, rule);
    case Key::wkst: {
      const auto d = weekday_index(v);
      if (!d) return err(RuleError::bad_wkst);
      if (reader == Reader::picker) rule.wkst = Weekday(*d);
      return Ok{};
    }
    case Key::until:
      return read_until(v, rule);
    case Key::count:
      return read_count(v, reader, rule);
  }
  return Ok{};
}

// Which parts may stand together, checked once every part is read.
Result<void, RuleError> check_combination(const RepeatRule& r) {
  // Presence is judged by content: "BYDAY=" leaves both day lists empty and counts here as no
  // BYDAY at all.
  const bool plain = !r.by_day.empty(), nth = !r.by_day_nth.empty(), pos = !r.by_set_pos.empty();
  const bool month_day = r.by_month_day.has_value(), month = r.by_month.has_value();
  switch (r.freq) {
    case Freq::daily:
      if (plain || nth || pos || month_day || month) return err(RuleError::daily_by_parts);
      break;
    case Freq::weekly:
      if (nth || pos || month_day || month) return err(RuleError::weekly_by_parts);
      break;
    case Freq::monthly:
      if (month) return err(RuleError::monthly_by_month);
      break;
    case Freq::yearly:
      break;
  }
  // Only plain days satisfy BYSETPOS; "BYDAY=1MO;BYSETPOS=1" is refused because 1MO went to the
  // other list.
  if (pos && !plain) return err(RuleError::set_pos_without_days);
  // Weekly rules may name plain days alone. Monthly and yearly ones need BYSETPOS to choose among
  // them, so "FREQ=MONTHLY;BYDAY=FR" fails here.
  if (r.freq != Freq::weekly && plain && !pos) return err(RuleError::days_without_set_pos);
  // Plain days need no mention: outside weekly, which has already refused BYMONTHDAY, they get
  // this far only together with BYSETPOS.
  if (month_day && (nth || pos)) return err(RuleError::month_day_with_weekdays);
  return Ok{};
}

Result<RepeatRule, RuleError> read_rule(std::string_view text, Reader reader) {
  // Tested before the prefix is removed, so a bare "RRULE:" is reported as a part without value
  // and not as an empty rule.
  if (text.empty()) return err(RuleError::empty_rule);
  text = strip_rrule_prefix(text);
  RepeatRule rule;
  unsigned seen = 0;
  for (;;) {
    const size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    const size_t eq = part.find('=');
    // An empty part has no '=' either, so a leading, doubled or trailing ';' is refused here.
    if (eq == std::string_view::npos) return err(RuleError::part_without_value);
    const auto key = key_of(part.substr(0, eq));
    if (!key) return err(RuleError::unknown_key);
    const unsigned bit = 1u << unsigned(*key);
    // The mask records the key and not what it stored, so "BYDAY=;BYDAY=MO" is a repeat although
    // the first one added nothing.
    if (seen & bit) return err(RuleError::repeated_key);
    seen |= bit;
    BX_TRY(read_part(*key, part.substr(eq + 1), reader, rule));
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  // This must come before check_combination, which branches on freq and would otherwise judge the
  // default one.
  if (!(seen & 1u << unsigned(Key::freq))) return err(RuleError::missing_freq);
  BX_TRY(check_combination(rule));
  return rule;
}

}  // namespace

std::string_view strip_rrule_prefix(std::string_view text) {
  // The result is a view into the caller's text and always its tail; set_rule_count finds the
  // prefix length from the difference in size.
  if (text.size() > 5 && text.substr(0, 6) == "RRULE:") text.remove_prefix(6);
  return text;
}

Result<RepeatRule, RuleError> parse_recurrence(std::string_view text) {
  return read_rule(text, Reader::recurrence);
}

Result<RepeatRule, RuleError> parse_rule(std::string_view text) {
  return read_rule(text, Reader::picker);
}

}  // namespace bx::repeat
