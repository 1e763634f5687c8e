/*
 * Builds the messages of reader failures, so that readers differ only in the names and
 * expectations they pass. The builders leave the position empty; a caller that holds a scanner can
 * add it later, and text() then appends it to the message.
 */
#include "json/error.h"

#include "json/text.h"

namespace bx::json {

std::string ReaderError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

ReaderError missing_field(std::string_view key) {
  return {"missing field `" + std::string(key) + "`", std::nullopt};
}

ReaderError duplicate_field(std::string_view key) {
  return {"duplicate field `" + std::string(key) + "`", std::nullopt};
}

std::string variant_list(std::span<const std::string_view> names) {
  std::string s;
  auto tick = [&](std::string_view n) {
    s.push_back('`');
    s.append(n);
    s.push_back('`');
  };
  // Must come before names[0] is touched; unknown_variant then ends in "expected no variants".
  if (names.empty()) return "no variants";
  if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    s += " or ";
    tick(names[1]);
  } else {
    s = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      tick(names[i]);
    }
  }
  return s;
}

ReaderError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return {"unknown variant `" + std::string(name) + "`, expected " + variant_list(names),
          std::nullopt};
}

ReaderError invalid_type(const Value& found, std::string_view expected) {
  return {"invalid type: " + describe(found) + ", expected " + std::string(expected), std::nullopt};
}

// For a value of an acceptable kind that is out of range: reading -1 into a uint8_t ends in
// "expected u8" here, while a string there is an invalid_type.
ReaderError invalid_value(const Value& found, std::string_view expected) {
  return {"invalid value: " + describe(found) + ", expected " + std::string(expected),
          std::nullopt};
}

// n is the length found, not the one wanted.
ReaderError invalid_length(uint64_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected),
          std::nullopt};
}

}  // namespace bx::json
