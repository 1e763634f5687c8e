// WhereClause: the condition a reader puts into its SELECT ("WHERE
// deleted_at IS NULL AND task_id = ?1", or nothing). Only a string literal
// makes one (the constructor is consteval), so no text from a request or a
// server ever becomes SQL; the values a condition compares with are bound as
// parameters.
#pragma once

#include <string_view>

namespace bx::store {

class WhereClause {
 public:
  consteval WhereClause(const char* literal) : text_(literal) {}
  // No condition: every row.
  static consteval WhereClause none() { return WhereClause(""); }

  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace bx::store
