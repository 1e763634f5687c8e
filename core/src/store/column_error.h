// The error of a result column that holds a value of a type its reader does
// not take: "invalid column type {null|integer|real|text|blob} at index {i}",
// the form the lenient readers use for a BLOB.
#pragma once

#include "store/error.h"
#include "store/statement.h"

namespace bx::store {

StoreError column_type_error(SqlValue::Type type, int index);

}  // namespace bx::store
