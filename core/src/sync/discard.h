// Giving up a refused operation. A create the server never saw and refused
// as expired or gone cannot be repaired: nothing on the server corresponds
// to its row. Discarding it removes, without a tombstone or an operation, the row,
// every row that refers to it directly or through other removed rows
// (a list's tasks, their steps, labels on tasks, Today entries, links,
// attachments and personal rows), the rows created by the operations held
// behind it, and those operations. Any other dead operation is dropped
// alone.
#pragma once

#include "store/oplog.h"
#include "store/working_set.h"

namespace bx::sync {

// Dead, a create, unknown to the server, and refused as expired.
bool is_expired_unknown_create(const store::Op& op);
// Dead, a create, unknown to the server, and refused as expired or gone.
bool is_refused_unknown_create(const store::Op& op);

// The caller passes an operation for which is_refused_unknown_create holds.
// Rows leave the set (the flush deletes them); the create and the dead
// "held" operations that depend on it leave the log.
void discard_unsynced_create(store::WorkingSet& set, const store::Op& create);

// discard_unsynced_create for a refused unknown create; otherwise only the
// operation leaves the log.
void give_up_dead_op(store::WorkingSet& set, const store::Op& op);

}  // namespace bx::sync
