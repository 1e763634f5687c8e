// Simple rules: the rules the repeat picker writes itself, FREQ with an
// optional INTERVAL and, for weekly rules, plain weekdays. Presets are not
// stored by name; a rule is recognised as one by bringing its simple form
// into canonical text and comparing texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repeat/rule/rule.h"

namespace bx::repeat {

struct SimpleRule {
  std::vector<Weekday> weekdays;  // Monday first, each once
  uint32_t interval = 1;          // 1..999
  Freq freq = Freq::daily;
  friend bool operator==(const SimpleRule&, const SimpleRule&) = default;
};

// The simple form of a rule that parse_rule accepts, or none when the text
// has any part other than FREQ, INTERVAL (digits) and BYDAY (plain codes,
// weekly only), or an "RRULE:" prefix.
std::optional<SimpleRule> parse_simple_rule(std::string_view text);

// Canonical text: "FREQ=..", then ";INTERVAL=n" from 2 on, then
// ";BYDAY=.." for weekly rules with weekdays, e.g. FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR.
std::string write_rule(const SimpleRule& rule);

}  // namespace bx::repeat
