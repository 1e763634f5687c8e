// The columns of projections of live rows (store::LiveProjection): the read
// side selects only the columns it shows and decodes each exactly as the
// store's row reader does, so a projected value equals the field of the
// loaded row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/connection.h"
#include "store/error.h"

namespace bx::read {

// The place of a column in a projection's column list ("id, list_id, ...",
// names or expressions joined by ", "). In a constant expression a name the
// list lacks does not compile, so columns are read by name at no cost.
consteval int column_at(std::string_view list, std::string_view name) {
  int place = 0;
  for (size_t start = 0;; ++place) {
    const size_t end = list.find(", ", start);
    if (list.substr(start, end == std::string_view::npos ? end : end - start) == name) return place;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  throw "the column list has no such column";
}

// The id column: its text, empty when it holds no text.
std::string id_column(const store::ResultRow& r, int i);
// A text column: numbers as their decimal text; none for NULL.
std::optional<std::string> text_column(const store::ResultRow& r, int i);
// A boolean column: none for NULL.
std::optional<bool> bool_column(const store::ResultRow& r, int i);
// Any column as the row reader decodes it.
inline json::Value column(const store::ResultRow& r, int i, store::ColumnType t) {
  return store::decode_column(r, i, t);
}

}  // namespace bx::read
