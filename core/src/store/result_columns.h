// Strict readers of result columns for the store's own tables: a column read
// as text must hold valid UTF-8 text (NULL only where it is optional), a
// column read as an integer must hold an integer. Anything else is a column
// error ("invalid column type {type} at index {i}"), as a stored value of the
// wrong type means a damaged store rather than a default to fall back on.
// Stored JSON texts are read leniently instead (store/readers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "store/error.h"

namespace bx::store {

StoreResult<std::string> column_text(const ResultRow& row, int index);
// NULL gives none.
StoreResult<std::optional<std::string>> column_optional_text(const ResultRow& row, int index);
StoreResult<int64_t> column_strict_integer(const ResultRow& row, int index);

// The bytes of a TEXT column, none for any other type: the lenient view used
// for stored JSON, where an unreadable value falls back to its default.
std::optional<std::string_view> column_json_text(const ResultRow& row, int index);

}  // namespace bx::store
