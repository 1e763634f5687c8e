// FieldMap: an insertion-ordered map from field name to JSON value, the
// shape of an entity row's synced fields, local fields and extras.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "json/value.h"

namespace bx::store {

class FieldMap {
 public:
  FieldMap() = default;
  explicit FieldMap(json::Object members) : m_(std::move(members)) {}
  FieldMap(std::initializer_list<json::Member> members) : m_(members) {}
  // The members of an object; empty for any other value.
  static FieldMap from_value(json::Value v);

  // The first member with the key, or null.
  const json::Value* find(std::string_view key) const;
  json::Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value in place when the key is present, appends otherwise.
  void set(std::string_view key, json::Value v);
  // Removes the key, keeping the order of the others.
  bool erase(std::string_view key);

  size_t size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }
  auto begin() const { return m_.begin(); }
  auto end() const { return m_.end(); }
  const json::Object& members() const { return m_; }
  json::Object& members() { return m_; }

  json::Value to_value() const { return json::Value(m_); }
  json::Value into_value() && { return json::Value(std::move(m_)); }

  bool operator==(const FieldMap&) const = default;

 private:
  json::Object m_;
};

}  // namespace bx::store
