/*
 * Decodes single columns of a live row, taking the common storage types directly and leaving the
 * rest to the store's own decoder.
 */
#include "read/columns.h"

#include "json/text.h"

namespace bx::read {

std::string id_column(const store::ResultRow& r, int i) {
  if (r.column_type(i) != store::SqlValue::Type::Text) return {};
  return json::utf8_lossy(r.column_bytes(i));
}

std::optional<std::string> text_column(const store::ResultRow& r, int i) {
  const auto type = r.column_type(i);
  if (type == store::SqlValue::Type::Text) return json::utf8_lossy(r.text_bytes(i));
  if (type == store::SqlValue::Type::Null) return std::nullopt;
  json::Value v = store::decode_column(r, i, store::ColumnType::Text);
  // A value that the decoder does not turn into text reads as none, just like NULL.
  if (!v.is_string()) return std::nullopt;
  return std::move(v.as_string());
}

std::optional<bool> bool_column(const store::ResultRow& r, int i) {
  // Any non-zero integer is true, so a stored 2 reads as true.
  if (r.column_type(i) == store::SqlValue::Type::Integer) return r.column_int64(i) != 0;
  const json::Value v = store::decode_column(r, i, store::ColumnType::Bool);
  if (!v.is_bool()) return std::nullopt;
  return v.as_bool();
}

}  // namespace bx::read
