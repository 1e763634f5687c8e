// Settlement of push results: every pushed operation gets one result from
// the server ("applied", "duplicate", "superseded" or "rejected"), and here
// each decides whether the operation leaves the log, stays as a dead
// operation for the user to recover, or rewrites others. Accepted
// operations write the server's field versions and stamps into their rows,
// follow row identities the server repaired, make each field they won the
// base of the row's later operations that write it (those were made on its
// value, before its version was known), and hand back the server values
// held while the edit was in flight, a row's together as one change of it.
// An add or create is settled like any other: one that lost its row to a
// delete deletes it here too, and a field it lost takes the server's value,
// fetched again (by a full download and the older rows) when neither a held
// value nor the answer's own changes bring it. Refused ones roll their rows
// back to what the server has; a create refused as gone waits, with what was
// made on it, for the user to copy or drop it, unless its row was made again
// here since (that make goes out in its place) or the user deleted it here
// since (it leaves the log with what waited on it). The sync metadata's
// `resync` is raised where the local copy can no longer be trusted.
//
// Nothing is written to the database: the working set, its queued
// statements and the metadata change, and the caller merges the returned
// changes (before the answer's own), flushes and commits once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "json/value.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/sync_meta.h"
#include "store/working_set.h"
#include "sync/push_batch.h"

namespace bx::sync {

struct SettleContext {
  store::WorkingSet& working_set;
  store::SyncMeta& meta;  // its parked rows, `rejected` counter and `resync` flag
  ids::IdSource& ids;     // ids of the dead copies of superseded values
  int64_t now = 0;        // ms; creation time of dead copies, tombstones of refused creates
  // Server values given back (held while an edit was in flight), to merge
  // before the answer's own changes.
  std::vector<store::RemoteChange> changes;
  // The answer's own changes, merged after settlement: a server value they
  // bring needs no fetch.
  std::span<const store::RemoteChange> pulled;
  // Operations that became dead here (refused, superseded copies, and the
  // operations held behind an expired create).
  int64_t dead_count = 0;
};

using store::is_access_refusal;

// Settles the pairs in order. A pair whose operation is already dead in the
// set, or whose status is none of the four, changes nothing.
void settle_results(SettleContext& ctx, std::span<const OpResult> pairs);

// The text of each value as JavaScript's String() gives it.
std::vector<std::string> texts_of_values(std::span<const json::Value> values);

// For each field of the operation, the row (entity and id of the
// operation) forgets its version and gives back a value held under "~held"
// as a one-field change; an operation other than a set or a move also drops
// every other version of the row. Nothing when the row is absent.
void release_held_fields(SettleContext& ctx, const store::Op& op);

}  // namespace bx::sync
