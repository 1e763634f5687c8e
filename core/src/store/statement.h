// Statement: one SQL text with its ordered parameters, the form in which
// every writer of the store hands its writes to the transaction runner
// (store/transaction.h). SQL text is constant: literals, or texts the store
// builds once from its own catalogue. Every value travels as a parameter.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bx::store {

struct Blob {
  std::vector<uint8_t> bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value: Null, Integer (signed 64-bit), Real, Text or Blob.
class SqlValue {
 public:
  enum class Type : uint8_t { Null, Integer, Real, Text, Blob };

  SqlValue() = default;
  static SqlValue null() { return {}; }
  static SqlValue integer(int64_t i) { return SqlValue(V(std::in_place_index<1>, i)); }
  static SqlValue real(double d) { return SqlValue(V(std::in_place_index<2>, d)); }
  static SqlValue text(std::string s) { return SqlValue(V(std::in_place_index<3>, std::move(s))); }
  static SqlValue blob(std::vector<uint8_t> b) {
    return SqlValue(V(std::in_place_index<4>, Blob{std::move(b)}));
  }

  Type type() const { return Type(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  // Unchecked accessors: the type must match.
  int64_t as_integer() const { return std::get<1>(v_); }
  double as_real() const { return std::get<2>(v_); }
  const std::string& as_text() const { return std::get<3>(v_); }
  std::string& as_text() { return std::get<3>(v_); }
  const std::vector<uint8_t>& as_blob() const { return std::get<4>(v_).bytes; }

  bool operator==(const SqlValue&) const = default;

 private:
  using V = std::variant<std::monostate, int64_t, double, std::string, Blob>;
  explicit SqlValue(V v) : v_(std::move(v)) {}
  V v_;
};

// The SQL text of a statement. A string literal is kept by reference (the
// constructor is consteval, so only a compile-time text gets there); a text
// built at run time is owned, or borrowed with `persistent` when it lives
// for the rest of the process (the per-table texts made from the catalogue).
class SqlText {
 public:
  consteval SqlText(const char* literal) : text_(std::string_view(literal)) {}
  SqlText(std::string owned) : text_(std::move(owned)) {}
  static SqlText persistent(std::string_view text) { return SqlText(text, 0); }

  std::string_view view() const {
    if (auto* v = std::get_if<std::string_view>(&text_)) return *v;
    return std::get<std::string>(text_);
  }
  bool operator==(const SqlText& o) const { return view() == o.view(); }

 private:
  SqlText(std::string_view v, int) : text_(v) {}
  std::variant<std::string_view, std::string> text_;
};

struct Statement {
  SqlText sql;
  std::vector<SqlValue> params;
  bool operator==(const Statement&) const = default;
};

// Moves the statements of `more` to the end of `out`.
inline void append_statements(std::vector<Statement>& out, std::vector<Statement> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace bx::store
