/*
 * Reads a rule text in one pass from left to right and writes the canonical text back. Each part
 * must carry one of three keys not seen before, and the first part that does not fit ends the read
 * without a result. Parts may come in any order, so the check that weekdays belong to a weekly
 * rule waits until the loop is done.
 */
#include "repeat/sheet/simple.h"

#include <algorithm>

namespace bx::repeat {
namespace {

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

std::optional<Freq> freq_of(std::string_view v) {
  for (size_t i = 0; i < kFreqNames.size(); ++i)
    if (v == kFreqNames[i]) return Freq(i);
  return std::nullopt;
}

}  // namespace

std::optional<SimpleRule> parse_simple_rule(std::string_view text) {
  SimpleRule out;
  std::optional<Freq> freq;
  bool seen_interval = false, seen_days = false;
  WeekdaySet days;
  for (;;) {
    const size_t semi = text.find(';');
    const std::string_view part = text.substr(0, semi);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "FREQ" && !freq) {
      freq = freq_of(value);
      if (!freq) return std::nullopt;
    } else if (key == "INTERVAL" && !seen_interval) {
      seen_interval = true;
      if (!all_digits(value)) return std::nullopt;
      uint32_t n = 0;
      // Capping at 1000 after each digit keeps long numbers from wrapping: 12345 runs through 1,
      // 12, 123, 1000, 1000 and is then refused.
      for (char c : value) n = std::min<uint32_t>(n * 10 + uint32_t(c - '0'), 1000);
      if (n < 1 || n > 999) return std::nullopt;
      out.interval = n;
    } else if (key == "BYDAY" && !seen_days && !value.empty()) {
      seen_days = true;
      for (std::string_view rest = value;;) {
        const size_t comma = rest.find(',');
        const auto day = weekday_index(rest.substr(0, comma));
        if (!day) return std::nullopt;
        days.add(Weekday(*day));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else {
      // Also reached by a repeated key and by BYDAY with an empty value.
      return std::nullopt;
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  if (!freq || (seen_days && *freq != Freq::weekly)) return std::nullopt;
  out.freq = *freq;
  out.weekdays = days.ordered();
  return out;
}

std::string write_rule(const SimpleRule& rule) {
  std::string out = "FREQ=";
  out += freq_name(rule.freq);
  if (rule.interval >= 2) out += ";INTERVAL=" + std::to_string(rule.interval);
  if (rule.freq == Freq::weekly && !rule.weekdays.empty()) {
    out += ";BYDAY=";
    bool first = true;
    // Sorted again here, so the text is canonical even if the caller filled weekdays in another
    // order.
    for (Weekday d : sort_weekdays(rule.weekdays)) {
      if (!first) out += ',';
      out += weekday_code(d);
      first = false;
    }
  }
  return out;
}

}  // namespace bx::repeat
