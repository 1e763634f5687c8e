/*
 * COUNT is edited as text, so the other parts keep their exact bytes; raising it parses the rule
 * only to learn the present number, then uses the same rewrite.
 */
#include "repeat/rule/count.h"

#include <charconv>

#include "base/checked.h"
#include "repeat/rule/parse.h"

namespace bx::repeat {

std::string set_rule_count(std::string_view text, int64_t n) {
  const std::string_view body = strip_rrule_prefix(text);
  // The bytes the strip took off go back first, so "RRULE:COUNT=3" keeps its prefix while the loop
  // sees a part that starts with "COUNT=".
  std::string out(text.substr(0, text.size() - body.size()));
  out.reserve(text.size() + 20);
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  std::string_view rest = body;
  for (bool first = true;; first = false) {
    const size_t semi = rest.find(';');
    const std::string_view part = rest.substr(0, semi);
    if (!first) out.push_back(';');
    if (part.substr(0, 6) == "COUNT=")
      out.append("COUNT=").append(digits, r.ptr);
    else
      out.append(part);
    // Tested after the append, so a trailing ';' survives.
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

std::string rule_count_plus_one(std::string_view text) {
  const auto rule = parse_recurrence(text);
  if (!rule.ok() || !rule->count) return std::string(text);
  // At the largest count the rule would no longer read if raised; it stays.
  const auto raised = checked_add(*rule->count, 1);
  if (!raised) return std::string(text);
  return set_rule_count(text, *raised);
}

}  // namespace bx::repeat
