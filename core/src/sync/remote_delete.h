// Remote deletes: tombstoning a row the server reports deleted, carrying the
// delete to the rows below it, and leaving alone what the user has since
// re-created or can still undo; and the home entries a list or group gets
// when it arrives or leaves its group. Everything works on the working set;
// the caller flushes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/apply_outcome.h"
#include "store/catalogue.h"
#include "store/remote_change.h"
#include "store/row.h"
#include "store/working_set.h"

namespace bx::sync {

// A delete as the server sent it: the tombstone time (ISO UTC text) and the
// version of "deleted_at" when it carried one.
struct RemoteDelete {
  std::string time;
  std::optional<store::FieldVersion> version;
};

// One delete change of the delete pass. Dropped when it deletes the inbox,
// when the row's own delete is newer, or when a live local add (or create of
// a derived task, step or link) is newer by clock; then the row only takes
// the newer "deleted_at" version. Otherwise the row and its children are
// deleted, its key joins the removed keys and the applied count grows. True
// when applied.
bool apply_delete_change(store::WorkingSet& set, const store::RemoteChange& change, int64_t now,
                         store::ApplyOutcome& outcome);

// Tombstones the row (a live row always; a deleted one when the server's
// delete is newer, or carries no version while the user's own delete can
// still be undone) and drops its held values. True when the row was live.
bool apply_remote_delete(store::WorkingSet& set, store::EntityKind kind, std::string_view id,
                         const RemoteDelete& del);

// The delete of one row with what hangs below it: a group's lists are
// ungrouped (pushed as local changes) and placed on the home screen; a
// list's tasks with their children, personal rows, notification preferences
// and "sorts" entry go with it (but for the tasks an operation still to be
// confirmed put there, left to the server with that operation); a label's
// task labels; a task's children.
void apply_delete_cascade(store::WorkingSet& set, store::EntityKind kind, std::string_view id,
                          const RemoteDelete& del, store::ApplyOutcome& outcome);
void apply_remote_task_delete(store::WorkingSet& set, std::string_view task_id, const RemoteDelete& del,
                              store::ApplyOutcome& outcome);
// Tombstones, without a version, the live rows of the kind (and those the
// user can still undo) whose field names the parent.
void delete_children_by_field(store::WorkingSet& set, store::EntityKind kind, std::string_view field,
                              std::string_view parent_id, std::string_view time, store::ApplyOutcome& outcome);

// Copies of the live rows that place a list in the group: the user's own
// lists, and the personal rows of lists shared with the user.
std::vector<store::Row> group_member_lists(store::WorkingSet& set, std::string_view group_id);

// Gives a group, or a live list outside any group (the inbox aside), a home
// entry after the last one, unless it has one (live or not).
void ensure_home_entry(store::WorkingSet& set, store::EntityKind kind, std::string_view id);

}  // namespace bx::sync
