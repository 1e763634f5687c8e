/*
 * Groups the live operations by row, then walks the page's changes and gives matching operations
 * the server's field versions as their bases. An operation is changed in place and its statement
 * queued on the set; a row that loses held values is put back into the set.
 */
#include "sync/uploaded_edits.h"

#include <algorithm>
#include <unordered_map>

#include "store/entity_kinds.h"
#include "store/rows.h"
#include "store/uploaded_values.h"
#include "sync/row_state.h"

namespace bx::sync {

void base_uploaded_edits(store::WorkingSet& set, std::span<const store::RemoteChange> changes) {
  // Only rows with live operations can hold uploaded values; as a rule a
  // page meets none.
  std::unordered_map<std::string, std::vector<store::Op*>> edits;
  // The map keeps pointers into set.ops, so nothing below may add or remove operations.
  for (store::Op& op : set.ops)
    if (store::is_live(op)) edits[store::entity_key(op.entity, op.entity_id)].push_back(&op);
  if (edits.empty()) return;

  for (const store::RemoteChange& c : changes) {
    const auto found = edits.find(change_key(c));
    const auto kind = store::parse_entity_kind(c.entity_type);
    if (found == edits.end() || !kind || store::change_is_delete(c)) continue;
    const store::Row* row = set.find(*kind, c.entity_id);
    if (!row) {
      // Removed here whole: the removal was made on the live row.
      const auto version = c.field_versions.find("deleted_at");
      if (version == c.field_versions.end()) continue;
      for (store::Op* op : found->second) {
        if (!store::waits_for_uploaded_base(*op, nullptr)) continue;
        op->base.emplace("deleted_at", version->second);
        set.statements.push_back(store::merge_op(*op));
      }
      continue;
    }
    const json::Value* held = row->extra.find(kHeldKey);
    if (!held || !held->is_object()) continue;
    json::Value kept = *held;
    for (const json::Member& entry : held->as_object()) {
      const std::string& f = entry.key;
      if (!store::is_uploaded_value(entry.value)) continue;
      // An upsert is of a live row: its "deleted_at" is null.
      const json::Value* now = c.fields.find(f);
      if (!now && f != "deleted_at") continue;
      // Erased from the copy, as the loop is walking the original. It comes before the comparison
      // so that a value changed elsewhere is dropped too, though it gives no base.
      kept.erase(f);
      const auto version = c.field_versions.find(f);
      // With "Milk" held and "Milk" at version 7 in the page, the edits get base 7; with "Bread"
      // in the page they get none.
      if (version == c.field_versions.end() || !store::json_opt_eq(now, entry.value.find("v"))) continue;
      for (store::Op* op : found->second) {
        const std::vector<std::string_view> writes = store::written_fields(*op);
        // A base already recorded for the field is kept, and an operation that does not write the
        // field gets none.
        if (op->base.contains(f) || std::find(writes.begin(), writes.end(), f) == writes.end()) continue;
        op->base.emplace(f, version->second);
        set.statements.push_back(store::merge_op(*op));
      }
    }
    // Entries are only ever erased from the copy, so an equal size means nothing changed and the
    // row need not be written.
    if (kept.as_object().size() == held->as_object().size()) continue;
    store::Row edited = *row;
    if (kept.as_object().empty()) {
      edited.extra.erase(kHeldKey);
    } else {
      edited.extra.set(kHeldKey, std::move(kept));
    }
    set.put(std::move(edited));
  }
}

}  // namespace bx::sync
