/*
 * Reads single columns of a result row by checking the index, then the stored type, and only then
 * fetching the value. The type check comes first because SQLite's own getters convert between
 * types instead of failing. column_text builds on column_optional_text and adds only the refusal
 * of NULL.
 */
#include "store/result_columns.h"

#include "json/text.h"
#include "store/column_error.h"
#include "store/number_text.h"

namespace bx::store {

namespace {

StoreError type_error(const ResultRow& row, int index) { return column_type_error(row.column_type(index), index); }

StoreError index_error(int index) {
  return StoreError::sqlite("invalid column index " + std::to_string(index));
}

bool in_range(const ResultRow& row, int index) { return index >= 0 && index < row.column_count(); }

}  // namespace

StoreResult<std::optional<std::string>> column_optional_text(const ResultRow& row, int index) {
  if (!in_range(row, index)) return err(index_error(index));
  switch (row.column_type(index)) {
    case SqlValue::Type::Null: return std::optional<std::string>();
    case SqlValue::Type::Text: {
      const std::string_view s = row.column_bytes(index);
      // SQLite does not verify the encoding of stored text, so the bytes are checked before they
      // become a string.
      if (!json::is_valid_utf8(s))
        return err(StoreError::sqlite("invalid utf-8 text at index " + std::to_string(index)));
      return std::optional<std::string>(std::string(s));
    }
    default: return err(type_error(row, index));
  }
}

StoreResult<std::string> column_text(const ResultRow& row, int index) {
  auto s = column_optional_text(row, index);
  if (!s) return err(std::move(s).error());
  // An empty optional can only mean NULL here, so the error names that type.
  if (!*s) return err(type_error(row, index));
  return std::move(**s);
}

StoreResult<int64_t> column_strict_integer(const ResultRow& row, int index) {
  if (!in_range(row, index)) return err(index_error(index));
  // Without this test SQLite would read the text 'abc' as 0.
  if (row.column_type(index) != SqlValue::Type::Integer) return err(type_error(row, index));
  return row.column_int64(index);
}

// Borrows the column's bytes without copying or checking their encoding.
std::optional<std::string_view> column_json_text(const ResultRow& row, int index) {
  if (!in_range(row, index) || row.column_type(index) != SqlValue::Type::Text) return std::nullopt;
  return row.column_bytes(index);
}

}  // namespace bx::store
