// The working set's operation list as settlement and the recovery of
// refused changes edit it: every change to the list is matched by the
// statement that makes the log agree when the set is flushed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "store/oplog.h"
#include "store/working_set.h"

namespace bx::sync {

// The operation with the id; null when the list has none.
store::Op* find_op(store::WorkingSet& set, std::string_view op_id);
// The dead operation with the id; null when there is none.
const store::Op* find_dead_op(store::WorkingSet& set, std::string_view op_id);

// Queues delete_op for the id and takes every operation with it out of the
// list: a settled operation leaves the log.
void drop_settled_op(store::WorkingSet& set, std::string_view op_id);
// Each id the list holds: its operation leaves the list and delete_op is
// queued; ids the list does not hold are skipped.
void drop_ops_by_id(store::WorkingSet& set, std::span<const std::string> op_ids);
// Queues mark_op_dead and marks the operation in the list (when there)
// dead with the error.
void mark_dead(store::WorkingSet& set, std::string_view op_id, std::string error);

}  // namespace bx::sync
