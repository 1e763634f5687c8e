/*
 * Builds the error text for a column of an unwanted type by joining the type's lower-case name and
 * the column index.
 */
#include "store/column_error.h"

#include <string>
#include <string_view>

namespace bx::store {

namespace {

std::string_view type_name(SqlValue::Type t) {
  switch (t) {
    case SqlValue::Type::Null: return "null";
    case SqlValue::Type::Integer: return "integer";
    case SqlValue::Type::Real: return "real";
    case SqlValue::Type::Text: return "text";
    case SqlValue::Type::Blob: return "blob";
  }
  // Reached only for a value outside the enumeration; it keeps the function from ending without a
  // result.
  return "null";
}

}  // namespace

StoreError column_type_error(SqlValue::Type type, int index) {
  return StoreError::sqlite("invalid column type " + std::string(type_name(type)) + " at index " +
                            std::to_string(index));
}

}  // namespace bx::store
