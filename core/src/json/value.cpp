/*
 * Implements the checked reads and the edits of a Value over its variant. Reads and erase answer
 * with none, null or false on the wrong kind, whereas set and push_back accept null or the
 * matching container and otherwise throw through std::get. Keys are found by walking the members
 * in order.
 */
#include "json/value.h"

#include <limits>

namespace bx::json {

std::optional<bool> Value::get_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<int64_t> Value::get_i64() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) {
    // A UInt of 2^63 or more has no int64_t form and gives none.
    if (*u <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(*u);
    return std::nullopt;
  }
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  return std::nullopt;
}

std::optional<uint64_t> Value::get_u64() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<double> Value::get_f64() const {
  switch (kind()) {
    // Integers beyond 2^53 may be rounded: 2^53 + 1 becomes 2^53.
    case Kind::UInt: return double(as_uint());
    case Kind::Int: return double(as_int());
    case Kind::Double: return as_double();
    default: return std::nullopt;
  }
}

const std::string* Value::get_string() const { return std::get_if<std::string>(&v_); }

const Value* Value::find(std::string_view key) const {
  if (auto* o = std::get_if<Object>(&v_))
    for (auto& m : *o)
      if (m.key == key) return &m.value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// The returned reference points into the member vector, so a later append or erase can invalidate
// it.
Value& Value::set(std::string_view key, Value v) {
  if (is_null()) v_ = Object{};
  auto& o = std::get<Object>(v_);
  for (auto& m : o)
    if (m.key == key) return m.value = std::move(v);
  o.push_back(Member{std::string(key), std::move(v)});
  return o.back().value;
}

bool Value::erase(std::string_view key) {
  auto* o = std::get_if<Object>(&v_);
  if (!o) return false;
  for (auto it = o->begin(); it != o->end(); ++it)
    if (it->key == key) {
      // Only the first match goes; returning at once avoids using the invalidated iterator.
      o->erase(it);
      return true;
    }
  return false;
}

Value& Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  auto& a = std::get<Array>(v_);
  a.push_back(std::move(v));
  return a.back();
}

// Kinds must match, so UInt 1 differs from Double 1.0, and member order counts.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

}  // namespace bx::json
