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
