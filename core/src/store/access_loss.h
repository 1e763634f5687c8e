// Access to shared lists. Every shared list is reached through one sync
// stream carrying the user's role and the list's current access epoch, and
// every pending operation on a shared list carries the epoch it was made
// under. Here: the list a record belongs to; the purge of a list the user
// can no longer reach, with everything under it and every pending operation
// on it; and the re-stamping (or killing) of pending operations when a
// list's epoch changes. The writers only build statements; the caller
// commits them with the changed metadata.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ids/id_source.h"
#include "store/catalogue.h"
#include "store/connection.h"
#include "store/error.h"
#include "store/field_map.h"
#include "store/row.h"
#include "store/statement.h"
#include "store/sync_meta.h"

namespace bx::store {

// A row by kind and id, tombstones included; none when there is none.
using RowLookup = std::function<std::optional<Row>(EntityKind, std::string_view)>;

// The list a changed record belongs to: lists, home entries and list-scoped
// rows their own id; a task its "list_id" (from the change, else the stored
// task); task-scoped rows the list of their task (the change's "task_id",
// else the stored row's). None for groups, labels, other names and failed
// lookups.
std::optional<std::string> owning_list_id(std::string_view entity, std::string_view entity_id,
                                          const FieldMap& fields, const RowLookup& lookup);

// A lookup that reads the store; a failing read counts as no row.
RowLookup store_row_lookup(Connection& c);

struct PurgeResult {
  std::vector<Statement> statements;
  std::vector<std::string> task_ids;  // every task of the purged lists, deleted ones included
  int64_t dropped_ops = 0;            // live operations removed from the log
};

// Removes the lists (and their tasks with every child, personal rows,
// notification preferences, home entries, note conflicts and cached
// members) and every live operation on them or made under the epoch of one
// of their streams. A list that lost pending work gets one dead
// "membership_ended" operation, so the user can see what was lost. `meta`
// loses the lists' streams and per-list entries, a snapshot in progress and
// the parked rows under the lists, in memory only. No list ids: nothing.
StoreResult<PurgeResult> purge_lost_list(Connection& c, SyncMeta& meta, std::span<const std::string> list_ids,
                                         ids::IdSource& ids, int64_t now);

// For every live operation with an access epoch: left alone when it matches
// its list's stream; re-stamped with the stream's epoch when the user owns
// the list; made dead with "lost_access" when the user only edits or views
// it, or when the operation belongs to no list with a stream and its epoch
// is none of the streams'.
StoreResult<std::vector<Statement>> restamp_access_epoch(Connection& c, const SyncMeta& meta);

}  // namespace bx::store
