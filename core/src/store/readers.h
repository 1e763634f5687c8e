// Lenient readers of stored values: a damaged or unexpected value reads as
// absent or as the caller's default, never as an error, and the next write
// replaces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::store {

// An integer column read leniently: NULL gives none, an INTEGER its value, a
// REAL truncated toward zero (saturating), a TEXT of valid UTF-8 that reads
// as a decimal number (blanks around it allowed) truncated toward zero,
// other texts none. A BLOB, or an index beyond the result's columns, is a
// column error.
StoreResult<std::optional<int64_t>> column_integer(const ResultRow& row, int index);

// The parsed JSON of a stored text; the default when the text is absent,
// empty or not JSON.
json::Value parse_json_or(std::optional<std::string_view> text, json::Value default_value);

}  // namespace bx::store
