/*
 * Reads an integer column or a stored JSON text so that damaged content does not stop the caller;
 * only a blob or a column index out of range is an error.
 */
#include "store/readers.h"
#include "json/text.h"

#include <string>

#include "json/scanner.h"
#include "store/number_text.h"

namespace bx::store {

StoreResult<std::optional<int64_t>> column_integer(const ResultRow& row, int index) {
  if (index < 0 || index >= row.column_count())
    return err(StoreError::sqlite("invalid column index " + std::to_string(index)));
  switch (row.column_type(index)) {
    case SqlValue::Type::Null: return std::optional<int64_t>();
    case SqlValue::Type::Integer: return std::optional<int64_t>(row.column_int64(index));
    case SqlValue::Type::Real: return std::optional<int64_t>(saturating_trunc(row.column_double(index)));
    case SqlValue::Type::Text: {
      const std::string_view s = row.column_bytes(index);
      // Bytes that are not valid UTF-8 are given up here, before the trimming and number reading
      // that work on text.
      if (!json::is_valid_utf8(s)) return std::optional<int64_t>();
      const auto d = read_decimal_float(trim_unicode_space(s));
      if (!d) return std::optional<int64_t>();
      // The text " 12.9 " is trimmed, read as 12.9 and cut to 12; a number beyond int64_t ends at
      // the nearer limit.
      return std::optional<int64_t>(saturating_trunc(*d));
    }
    case SqlValue::Type::Blob:
      return err(StoreError::sqlite("invalid column type blob at index " + std::to_string(index)));
  }
  return std::optional<int64_t>();
}

json::Value parse_json_or(std::optional<std::string_view> text, json::Value default_value) {
  if (!text || text->empty()) return default_value;
  auto v = json::parse_value(*text);
  if (!v) return default_value;
  return std::move(*v);
}

}  // namespace bx::store
