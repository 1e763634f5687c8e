// Rewriting the COUNT of a stored rule text. A counted series carries the
// number of occurrences left, so each completed occurrence hands the next
// one its rule with COUNT lowered by one, and reopening gives it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx::repeat {

// The text with every "COUNT=..." part now reading n; nothing else of the
// text is parsed or reordered, and a text without COUNT comes back as it is.
// A leading "RRULE:" is not part of the first part's key.
std::string set_rule_count(std::string_view text, int64_t n);

// The text with COUNT raised by one when parse_recurrence accepts it and it
// has a COUNT; otherwise the text unchanged.
std::string rule_count_plus_one(std::string_view text);

}  // namespace bx::repeat
