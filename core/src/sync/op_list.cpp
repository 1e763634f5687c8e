/*
 * Searches run over the whole list by id, and a returned pointer points into `set.ops`, so it must
 * not be kept across a call that removes operations. Changes to the list are paired with
 * statements pushed to `set.statements`, which wait there.
 */
#include "sync/op_list.h"

#include <algorithm>

#include "store/record.h"

namespace bx::sync {

store::Op* find_op(store::WorkingSet& set, std::string_view op_id) {
  const auto it = std::find_if(set.ops.begin(), set.ops.end(), [&](const store::Op& op) { return op.op_id == op_id; });
  return it == set.ops.end() ? nullptr : &*it;
}

const store::Op* find_dead_op(store::WorkingSet& set, std::string_view op_id) {
  const store::Op* op = find_op(set, op_id);
  return op && op->state == store::OpState::Dead ? op : nullptr;
}

void drop_settled_op(store::WorkingSet& set, std::string_view op_id) {
  set.statements.push_back(store::delete_op(std::string(op_id)));
  std::erase_if(set.ops, [&](const store::Op& op) { return op.op_id == op_id; });
}

void drop_ops_by_id(store::WorkingSet& set, std::span<const std::string> op_ids) {
  store::remove_ops_by_id(set.ops, op_ids, set.statements);
}

void mark_dead(store::WorkingSet& set, std::string_view op_id, std::string error) {
  if (store::Op* op = find_op(set, op_id)) {
    op->state = store::OpState::Dead;
    op->error = error;
  }
  // Queued even when the list lacks the operation; `error` is copied above because it is moved
  // here.
  set.statements.push_back(store::mark_op_dead(std::string(op_id), std::move(error)));
}

}  // namespace bx::sync
