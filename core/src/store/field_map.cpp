/*
 * Keeps fields in a plain member list and searches it from the front, so order is preserved and
 * the first of any duplicate keys wins.
 */
#include "store/field_map.h"

namespace bx::store {

FieldMap FieldMap::from_value(json::Value v) {
  if (!v.is_object()) return {};
  return FieldMap(std::move(v.as_object()));
}

const json::Value* FieldMap::find(std::string_view key) const {
  for (const json::Member& m : m_)
    if (m.key == key) return &m.value;
  return nullptr;
}

json::Value* FieldMap::find(std::string_view key) {
  // Casting const away is sound because this overload runs only on a non-const map.
  return const_cast<json::Value*>(static_cast<const FieldMap*>(this)->find(key));
}

void FieldMap::set(std::string_view key, json::Value v) {
  if (json::Value* p = find(key)) {
    *p = std::move(v);
    return;
  }
  m_.push_back(json::Member{std::string(key), std::move(v)});
}

bool FieldMap::erase(std::string_view key) {
  for (auto it = m_.begin(); it != m_.end(); ++it)
    if (it->key == key) {
      // Erasing invalidates the iterator, so the loop must end here.
      m_.erase(it);
      return true;
    }
  return false;
}

}  // namespace bx::store
