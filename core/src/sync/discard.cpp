#include "sync/discard.h"

#include <set>
#include <vector>

#include "store/record.h"
#include "sync/op_list.h"

namespace bx::sync {

namespace {

using store::EntityKind;

// The columns by which one row refers to another. A row refers to a removed
// row when one of them holds its id; the rows are found through these
// columns (by the table's index where it has one) rather than by walking the
// whole store.
struct Reference {
  EntityKind kind;
  std::string_view column;
};
constexpr std::string_view kReferenceFields[] = {"list_id", "group_id", "task_id", "label_id"};

const std::vector<Reference>& references() {
  static const std::vector<Reference> all = [] {
    std::vector<Reference> out;
    for (EntityKind k : store::kEntityKinds)
      for (std::string_view f : kReferenceFields)
        if (store::is_entity_column(k, f)) out.push_back({k, f});
    return out;
  }();
  return all;
}

}  // namespace

bool is_expired_unknown_create(const store::Op& op) { return store::is_held_create(op) && op.error == "op_expired"; }
bool is_refused_unknown_create(const store::Op& op) {
  return store::is_held_create(op) && (op.error == "op_expired" || op.error == "gone");
}

void discard_unsynced_create(store::WorkingSet& set, const store::Op& create) {
  const std::vector<std::string> dependents = store::collect_dependent_ops(set.ops, create, false);
  const std::set<std::string_view> dependent_ids(dependents.begin(), dependents.end());

  std::set<std::string> ids = {create.entity_id};
  for (const store::Op& op : set.ops)
    if (op.kind == store::OpKind::Create && dependent_ids.contains(op.op_id)) ids.insert(op.entity_id);

  // Each round removes the rows found so far and exposes, through their
  // ids, the rows below them to the next. A row the server holds now
  // stays: another device made it since under the same id (a next
  // occurrence's id derives from its series), and this device heard of it.
  const auto server_holds = [&](EntityKind k, std::string_view id) {
    const store::Row* r = set.find(k, id);
    return r && !r->fv.empty();
  };
  std::vector<std::string> frontier(ids.begin(), ids.end());
  while (!frontier.empty()) {
    std::vector<std::string> next;
    for (const std::string& id : frontier) {
      for (EntityKind k : store::kEntityKinds)
        if (!server_holds(k, id)) set.take(k, id);  // the row itself, and a home entry of the same id
      for (const Reference& ref : references())
        for (std::string& found : set.ids_with(ref.kind, ref.column, id)) {
          if (server_holds(ref.kind, found)) continue;
          set.take(ref.kind, found);
          if (ids.insert(found).second) next.push_back(std::move(found));
        }
    }
    frontier = std::move(next);
  }

  std::vector<std::string> dropped = {create.op_id};
  dropped.insert(dropped.end(), dependents.begin(), dependents.end());
  // A row left to the server keeps no value the dropped operations wrote:
  // those fields forget their versions, and the account is fetched again
  // for the server's values.
  const std::set<std::string_view> dropped_ids(dropped.begin(), dropped.end());
  for (const store::Op& op : set.ops) {
    if (!dropped_ids.contains(op.op_id) || op.fields.empty()) continue;
    const auto kind = store::parse_entity_kind(op.entity);
    if (!kind || !server_holds(*kind, op.entity_id)) continue;
    store::Row row = *set.find(*kind, op.entity_id);
    for (const json::Member& m : op.fields)
      if (row.fv.erase(m.key) != 0) set.fetch_again = true;
    set.put(std::move(row));
  }
  drop_ops_by_id(set, dropped);
}

void give_up_dead_op(store::WorkingSet& set, const store::Op& op) {
  if (is_refused_unknown_create(op)) {
    discard_unsynced_create(set, op);
  } else {
    const std::string id = op.op_id;  // `op` may be an element of the list
    drop_ops_by_id(set, std::span(&id, 1));
  }
}

}  // namespace bx::sync
