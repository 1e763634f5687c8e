// Refused operations: an operation the server refused, that expired before
// it was sent, or whose list the user lost, stays in the log as dead with an
// error text until the user resolves it. Here: how a dead operation is
// classified and described, and what each resolution does to the working
// set of the recovery command: put the change back (sent again, over the
// server's newer version once the user confirms), discard it, or copy its
// text into a new inbox task. A resolution that fails leaves the set as it
// was, and one repeated after success finds nothing to do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ids/id_source.h"
#include "store/oplog.h"
#include "store/row.h"
#include "store/rows.h"
#include "store/working_set.h"

namespace bx::sync {

enum class DeadOpErrorKind : uint8_t {
  AlreadyHandled,  // no dead operation has the id (any more)
  LostAccess,      // the change cannot be put back
  Changed,         // the server's copy moved on; the user has to confirm
};

struct DeadOpError {
  DeadOpErrorKind kind = DeadOpErrorKind::AlreadyHandled;
  std::string text;  // Changed: the field's current value as text
  bool operator==(const DeadOpError&) const = default;
};

template <class T>
using DeadOpResult = Result<T, DeadOpError>;

using store::dead_reason;

// An operation with the id is dead because its list was lost.
bool has_lost_access(std::span<const store::Op> ops, std::string_view op_id);

// The row is live and the operation is an expired create the server never
// saw, or a superseded or expired set, move or delete of a group, list, task
// or step; never after lost access.
bool can_put_back(store::WorkingSet& set, const store::Op& op);

struct DeadChange {
  std::string text;      // the current value of the change's display field
  bool changed = false;  // the row moved past a version the change was made on
  bool operator==(const DeadChange&) const = default;
};
// For a set or move of a live row: the row's current value of the change's
// display field (a list or group id as that row's title), and whether any
// of its fields now has a newer version than the change's base. Empty and
// unchanged otherwise.
DeadChange describe_dead_change(store::WorkingSet& set, const store::Op& op);

// Puts the change back. An expired create is made again (with the creates
// and adds held behind it) from the rows as they are now; a superseded or
// expired set or move is written over the row, and a delete deletes the
// row and what hangs below it again. With `record_ops` the result is logged
// to be pushed, a set or move on the row's current versions so that the
// server takes the local value. Changed (without `confirmed`) and
// LostAccess leave the set untouched.
DeadOpResult<void> put_back_dead_op(store::WorkingSet& set, std::string_view op_id, bool confirmed, bool record_ops,
                                    ids::IdSource& ids);

// Drops the dead operation; a create the server never took (expired, or
// refused as gone) takes its never-synced rows with it (sync/discard.h).
// The row of any other is left as it is.
DeadOpResult<void> discard_dead_op(store::WorkingSet& set, std::string_view op_id);

// Makes the new task from its title and note.
using TaskMaker = std::function<store::Row(const std::string& title, const std::string& note)>;
// Gives up the dead operation and, when a title can be found for it (the
// row of a task create the server never took, else the change's "title" or
// "name", the row's title, or its note), adds a task made by `make`: its
// id, or none when there was no text to copy. Giving up such a create of a
// task takes what was made on it, so the new task carries copies of its
// live steps, labels and Today entries (new ids from `ids`); giving up one
// of a list (or group) removes the tasks in it, so each of them is copied
// into a task of its own as well, after the first.
DeadOpResult<std::optional<std::string>> copy_dead_to_task(store::WorkingSet& set, std::string_view op_id,
                                                           const TaskMaker& make, ids::IdSource& ids);

// A new inbox task with the title and note, placed at the top of the inbox
// when the synced setting "add_to_top" is true, else at its end.
store::Row task_from_dead_op(ids::IdSource& ids, int64_t now, store::WorkingSet& set, std::string_view title,
                             std::string_view note);

// Deletes the row again with what it carries: a list its live tasks, a task
// its live rows of other kinds (steps, labels, Today entries, links,
// attachments, personal rows); a group's lists lose their group instead.
// The rows leave the set; returns the updates, then the deletes, as row
// changes for the flush to log.
std::vector<store::RowChange> delete_cascade(store::WorkingSet& set, const store::Row& row);

// The "title" text of the live row; empty otherwise.
std::string row_title(store::WorkingSet& set, std::string_view entity, std::string_view id);

// The valid position keys of the live tasks of the list, in the set's order.
std::vector<std::string> list_positions(store::WorkingSet& set, std::string_view list_id);

}  // namespace bx::sync
