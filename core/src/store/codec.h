// The row codec: how a Row is stored (one upsert per row, with its per-field
// versions in `fv` and fields without a column in `extra`) and how the value
// of a catalogue column converts between JSON and SQL.
//
// `fv` holds one compact JSON object with a member per versioned field in
// ascending name order, each [version, "hlc"]. `extra` holds one compact
// JSON object: the row's extras, then every synced field that is not a
// catalogue column of the kind (markers beginning with "~" are kept as they
// are).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "store/catalogue.h"
#include "store/connection.h"
#include "store/row.h"
#include "store/statement.h"

namespace bx::store {

// "INSERT INTO {table} (id, {catalogue columns}, deleted_at, fv, extra)
// VALUES (?, ...) ON CONFLICT(id) DO UPDATE SET {every column but id} =
// excluded.{column}". Every column of an existing row is overwritten: a
// local column missing from the row's local fields becomes NULL. The
// deleted-at value is a string "deleted_at" field when there is one, else the
// row's deleted_at. One SQL text per table, so the prepared statement is
// reused.
Statement encode_row_upsert(const Row& row);

// The SQL value of a column from a JSON value (null pointer: absent).
//   Text: strings as they are, other values as js_string_of, null as NULL.
//   Integer: numbers truncated toward zero through a 64-bit float,
//     saturating; non-numbers and non-finite numbers NULL.
//   Bool: true 1, every other non-null value 0 (the number 1 included).
//   Real: numbers as 64-bit floats; everything else NULL.
//   Json: compact JSON text; null as NULL.
SqlValue encode_column_value(ColumnType type, const json::Value* value);

// The JSON value of a stored column (what the row reader puts in a row):
// texts with invalid UTF-8 repaired, numbers in text columns as their
// decimal text, numeric texts in number columns as floats, Json columns
// parsed (null when not JSON), booleans from any non-zero value. A BLOB is
// null in every column.
json::Value decode_column_value(const SqlValue& value, ColumnType type);
// The same, straight from a result row's column.
json::Value decode_column(const ResultRow& row, int index, ColumnType type);

// The text JavaScript's String() gives for most values: strings as they are,
// "null", "true", integers in decimal, other numbers in plain notation
// without exponent, arrays as their items joined by "," (null items empty),
// objects "[object Object]".
std::string js_string_of(const json::Value& v);
void append_js_string(std::string& out, const json::Value& v);

std::string int_to_text(int64_t i);

// A JSON number as a field version: integers as they are (unsigned ones of
// 2^63 or more saturate), floats truncated toward zero (saturating); 0 for a
// value that is not a number.
int64_t version_of_number(const json::Value& n);

std::string fv_to_text(const FieldVersions& fv);
// Never fails: an absent, empty or unreadable text gives no versions, and
// members that are no [number, ...] array are skipped.
FieldVersions parse_fv_text(std::optional<std::string_view> text);

}  // namespace bx::store
