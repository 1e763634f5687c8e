// ReaderError: the failure of a JSON reader. Faults found while scanning a
// text carry the line and column where the scanner stopped; faults found
// while reading an already scanned value carry none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/fwd.h"
#include "json/value.h"

namespace bx::json {

struct Position {
  uint64_t line = 1;    // from 1
  uint64_t column = 0;  // bytes of the line up to and including the last one read
  bool operator==(const Position&) const = default;
};

struct ReaderError {
  std::string message;
  std::optional<Position> position;

  // The message, followed by " at line L column C" when the position is known.
  std::string text() const;
  bool operator==(const ReaderError&) const = default;
};

// The six message builders every reader uses.
ReaderError missing_field(std::string_view key);
ReaderError duplicate_field(std::string_view key);
// names: the union's variant names in declared order.
ReaderError unknown_variant(std::string_view name, std::span<const std::string_view> names);
ReaderError invalid_type(const Value& found, std::string_view expected);
ReaderError invalid_value(const Value& found, std::string_view expected);
ReaderError invalid_length(uint64_t n, std::string_view expected);

// "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
std::string variant_list(std::span<const std::string_view> names);

}  // namespace bx::json
