// A record of the older files read by one table: each row names a member and
// the rule that sets one field from it, so every record kind is read by the
// same walk and a member that is missing or of the wrong type simply leaves
// the rule's default.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "json/value.h"
#include "legacy/format/values.h"

namespace bx::legacy {

template <class T>
struct FieldRule {
  std::string_view key;
  // Sets the field from the member (null pointer: missing); `index` is the
  // element's place in its array, for ordinal fallbacks.
  void (*apply)(T& out, const json::Value* member, size_t index);
};

// Sets a field to rule(member).
template <auto Field, auto Rule>
void by_rule(auto& out, const json::Value* member, size_t) {
  out.*Field = Rule(member);
}

// A finite number, else the element's index plus Offset.
template <auto Field, size_t Offset>
void position_or_ordinal(auto& out, const json::Value* member, size_t index) {
  const auto d = finite_number(member);
  out.*Field = d ? *d : double(index + Offset);
}

// Walks the rules over one element; an element that is not an object finds
// no member, so it becomes a record of defaults.
template <class T>
T read_record(const json::Value& element, std::span<const FieldRule<T>> rules, size_t index) {
  T out{};
  for (const FieldRule<T>& r : rules) r.apply(out, element.find(r.key), index);
  return out;
}

}  // namespace bx::legacy
