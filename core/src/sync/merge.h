// The field-by-field merge of remote rows into a working set. For every
// field of a server change it decides whether the server's value wins over
// the local one (version counters, then clock stamps), keeps the server's
// value aside under "~held" while the user has an unsent edit of that
// field, defers (parks) changes whose parent is missing or deleted here or
// whose row has a pending local delete, and turns server deletes into
// deletes of the row and its children (sync/remote_delete.h). Nothing is
// written to the database: the caller flushes the set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "store/apply_outcome.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/row.h"
#include "store/sync_meta.h"
#include "store/working_set.h"

namespace bx::sync {

// Parents first, for ordering one page: group 0, list 1, list_personal 2,
// list_notification_pref 3, label 4, task 5, task_personal 6, step 7,
// task_label 8, today_entry 9, attachment 10, any other name 11.
int entity_rank(std::string_view entity);

// The entity names of home placements ("home", "home_order").
inline bool is_home_entity(std::string_view entity) { return entity == "home" || entity == "home_order"; }

// A change whose parent is deleted locally within its undo window is never
// given up; any other parked change is retried on at most this many pages.
inline constexpr int64_t kMaxParkTries = 20;

// Merges the page's row changes (home placements, settings and note
// conflicts already routed away) after the meta's parked changes, which are
// retried first. Upserts go parents first, then deletes children first. The
// meta's parked list is rewritten; parked home placements stay in it for
// apply_home_placement. Never fails.
store::ApplyOutcome apply_row(store::WorkingSet& set, store::SyncMeta& meta, std::vector<store::RemoteChange> changes,
                              int64_t now);

// Parks the change under its row key, replacing any parked entry of that
// key, with `remembered_tries` + 1 tries (+ 0 when `undo_blocked`); a change
// that would reach kMaxParkTries + 1 is given up instead.
void park_change(store::SyncMeta& meta, std::string_view key, const store::RemoteChange& change,
                 int64_t remembered_tries, int64_t at, bool undo_blocked);

// The parked change as the remote change it was, its time its `at`.
store::RemoteChange from_parked(store::ParkedRow p);

// Merges {field: {"v", "ver", "hlc"}} entries into the row's "~held": an
// entry already held with a version not below the new one stays.
void merge_held_fields(store::Row& row, const json::Object& entries);

// A server inbox arrives while this device holds another live inbox: one of
// the two is kept, and the tasks of the other move to it (pushed like user
// edits). A local inbox the server never confirmed (it holds no server
// versions) gives way, so a newly signed-in device never takes the account's
// tasks into its own inbox, and leaves the set. Of two inboxes the
// server knows, the smaller id (ids are time-ordered: the older) is kept on
// every device, and the other stays here as a tombstone: a task that later
// arrives in it lands in the kept one (the merge moves it, pushed). False
// when the arriving inbox is the one given up; the caller stores it deleted
// at `now`.
bool adopt_remote_inbox(store::WorkingSet& set, std::string_view inbox_id, int64_t now,
                        store::ApplyOutcome& outcome);
// The first live inbox of the set.
std::optional<std::string> kept_inbox(store::WorkingSet& set);

// Drops the first live local row of the change's kind, with another id, the
// change's "task_id" and the change's value of `field`: a local duplicate of
// the server's row.
void drop_duplicate_child(store::WorkingSet& set, const store::RemoteChange& change, std::string_view field,
                          store::ApplyOutcome& outcome);

// The field names of every live operation on the task_personal row, in log
// order.
std::vector<std::string> pending_personal_fields(std::span<const store::Op> ops, std::string_view row_id);

// The change's "task_id" text, else the stored row's, else "".
std::string parent_task_id(const store::RemoteChange& change, store::WorkingSet& set);

}  // namespace bx::sync
