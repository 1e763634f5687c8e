/*
 * Keeps and reads the version 0 entries under a row's held key, and uses them to tell whether an
 * operation still has to wait. hold_replaced_value writes an entry, uploaded_value finds it again,
 * and waits_for_uploaded_base asks for it for the fields an operation writes without a base.
 */
#include "store/uploaded_values.h"

#include "store/catalogue.h"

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

void hold_replaced_value(Row& row, std::string_view field, const json::Value* value) {
  const json::Value* before = row.extra.find(kHeldKey);
  json::Value held = before && before->is_object() ? *before : json::Value::object();
  // Any entry blocks a new one, whatever its version, so a second edit cannot overwrite the value
  // kept by the first.
  if (held.find(field)) return;
  // A missing value is stored as JSON null, so the entry exists even when the field was empty
  // before.
  held.set(field, json::Value(json::Object{{"v", value ? *value : json::Value()},
                                           {"ver", json::Value(0)},
                                           {"hlc", json::Value(std::string())}}));
  row.extra.set(kHeldKey, std::move(held));
}

bool waits_for_uploaded_base(const Op& op, const Row* row) {
  if (!is_live(op)) return false;
  if (!row) return (op.kind == OpKind::Delete || op.kind == OpKind::Remove) && !op.base.contains(Field::deleted_at);
  for (const std::string_view f : written_fields(op))
    if (!op.base.contains(f) && uploaded_value(*row, f)) return true;
  return false;
}

}  // namespace bx::store
