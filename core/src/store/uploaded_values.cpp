#include "store/uploaded_values.h"

namespace bx::store {

bool is_uploaded_value(const json::Value& held_entry) {
  const json::Value* ver = held_entry.find("ver");
  return ver && ver->get_i64() == 0;
}

const json::Value* uploaded_value(const Row& row, std::string_view field) {
  const json::Value* held = row.extra.find(kHeldKey);
  const json::Value* entry = held && held->is_object() ? held->find(field) : nullptr;
  return entry && is_uploaded_value(*entry) ? entry->find("v") : nullptr;
}

bool waits_for_uploaded_base(const Op& op, const Row& row) {
  if (!is_live(op)) return false;
  for (const std::string_view f : written_fields(op))
    if (!op.base.contains(f) && uploaded_value(row, f)) return true;
  return false;
}

}  // namespace bx::store
