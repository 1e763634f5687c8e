// The row functions every handler shares: loading one row or the children
// of a parent (through the store's query face, store/live_rows.h), copies
// of rows with fields set, and new ordering positions. Reads go to the
// store as last committed; only the recording of siblings moved to make
// room looks into the command's change set.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/change_set.h"
#include "domain/context.h"
#include "domain/try.h"
#include "json/value.h"
#include "position/position.h"
#include "store/live_rows.h"
#include "store/note_conflicts.h"
#include "store/row.h"
#include "store/statement.h"

namespace bx::domain {

using store::EntityKind;
using store::Row;
using store::Field;

// The columns by which children name their parent (and lists their kind):
// the store's closed set, so every query text is fixed in advance.
using ParentColumn = store::RowColumn;
inline std::string_view parent_column_name(ParentColumn c) { return store::row_column_name(c); }

// The live row, or NotFound "<kind>:<id>" for a missing or tombstoned one.
DomainResult<Row> load_row_by_id(DomainCtx& ctx, EntityKind kind, std::string_view id);

// The live rows whose column equals the value, ordered by
// compare_position_id.
DomainResult<std::vector<Row>> load_child_rows(DomainCtx& ctx, EntityKind kind, ParentColumn column,
                                               std::string_view value);
// The live rows of a task's children, in storage order.
DomainResult<std::vector<Row>> load_task_children(DomainCtx& ctx, EntityKind kind, std::string_view task_id);
// The tombstoned rows of a task's children, in storage order.
DomainResult<std::vector<Row>> load_deleted_task_children(DomainCtx& ctx, EntityKind kind,
                                                          std::string_view task_id);

// Rows of one kind grouped by their `task_id`, each group in storage order:
// the children of many tasks read with one query.
class RowsByTask {
 public:
  RowsByTask() = default;
  explicit RowsByTask(std::vector<Row> rows);
  // Hands the task's rows over; empty when it has none.
  std::vector<Row> take(const std::string& task_id);

 private:
  std::unordered_map<std::string, std::vector<Row>> by_task_;
};
// The live rows of a kind whose task is a live task of the list.
DomainResult<RowsByTask> load_list_task_children(DomainCtx& ctx, EntityKind kind, std::string_view list_id);
// The tombstoned rows of a kind whose task is one of the given tasks.
DomainResult<RowsByTask> load_deleted_children_of(DomainCtx& ctx, EntityKind kind,
                                                  std::span<const std::string> task_ids);

// A sibling as the position functions see it.
struct Sibling {
  std::string id;
  std::string position;  // empty when the row has no text position
};
// The live rows' ids and positions only, ordered by compare_position_id.
DomainResult<std::vector<Sibling>> load_child_positions(DomainCtx& ctx, EntityKind kind, ParentColumn column,
                                                        std::string_view value);
std::vector<Sibling> siblings_of(std::span<const Row> rows);

// The lowest and highest valid keys among the live rows whose column equals
// the value (none when no row has one), and whether a row without a valid
// key is shown beyond them: such a row keeps its place, so placing at that
// end moves it.
struct EdgeKeys {
  std::optional<std::string> low, high;
  bool loose_low = false, loose_high = false;
  bool operator==(const EdgeKeys&) const = default;
};
DomainResult<EdgeKeys> child_edges(DomainCtx& ctx, EntityKind kind, ParentColumn column, std::string_view value);

// Writes a sibling's new key wherever the caller keeps it: placing a row may
// give a few of its siblings new keys to make room for it (see
// position::place_among).
using MoveSibling = std::function<Status(const Sibling& sibling, std::string key)>;
// The MoveSibling of rows that hold their own `position`: the row as the
// command has it so far, else as stored, recorded with the new key.
MoveSibling move_rows(DomainCtx& ctx, ChangeSet& changes, EntityKind kind);

// A key for a new row first (top) or last among the live rows whose column
// equals the value; siblings moved to make room are recorded in `changes`.
// Reads the keys of the rows only, and none at all when the command's edge
// watch knows the edge and nothing there needs moving.
DomainResult<std::string> position_at_edge(DomainCtx& ctx, ChangeSet& changes, EntityKind kind,
                                           ParentColumn column, std::string_view value, bool top);
// A key for a row placed before `before_id` among the siblings (given in
// display order), or after the last when it is absent or not among them.
// Siblings moved to make room go to `move`: those around a crowded gap, and
// neighbours whose keys are invalid or repeat their neighbour's, which
// keep their place.
DomainResult<std::string> position_before_row(DomainCtx& ctx, std::span<const Sibling> siblings,
                                              std::optional<std::string_view> before_id, const MoveSibling& move);
inline std::string first_position_key() { return "a0"; }
// The random two-character suffixes new keys take where they still fit, so
// that rows placed into one gap on two devices rarely share a key.
position::SuffixSource position_suffixes(DomainCtx& ctx);

// Keys for copies of rows given in display order: each row's own key where
// the keys stand valid and in order, new keys in their places for the rest
// (none, invalid, or repeating an earlier key), so that the copies keep the
// order and no two share a key.
DomainResult<std::vector<std::string>> keys_for_copies(std::span<const Row> rows);

// Records a new row of the kind with a new id and the fields; gives the id.
std::string record_new_row(DomainCtx& ctx, ChangeSet& changes, EntityKind kind, store::FieldMap fields);
// Records the row renamed to the trimmed title; Invalid `blank` when the
// title is empty after trimming.
Status record_renamed(ChangeSet& changes, const Row& row, std::string_view title, std::string_view blank);

// The list a task row names; empty when it names none.
inline std::string list_of(const Row& task) { return store::json_str(task, Field::list_id).value_or(""); }

// A whole copy: id, fields, local columns, extras, tombstone, versions, kind.
inline Row clone_row_base(const Row& row) { return row; }
Row payload_with_list_position(const Row& row, std::string list_id, std::string position);
Row payload_with_title(const Row& row, std::string title);
Row payload_with_position(const Row& row, std::string position);
Row payload_with_answer(const Row& row, std::string answer);
Row payload_with_note(const Row& row, std::string note);

inline json::Value json_text_value(std::string_view text) { return json::Value(text); }
// The field's text in the field map, else in the extra map (series_id,
// occurrence_date, start_date, theme live in either).
std::optional<std::string> field_or_extra_text(const Row& row, std::string_view field);
// The local column's integer value.
std::optional<int64_t> local_integer(const Row& row, std::string_view field);
// The index of the first object whose `list_id` is the text.
std::optional<size_t> index_of_list_id(const json::Array& entries, std::string_view list_id);
// Equal JSON values of the field in the map and in the row's fields, or
// absent from both.
bool same_field_value(const store::FieldMap& fields, const Row& row, std::string_view field);
// The label ids of the task's live label links, ascending bytewise.
DomainResult<std::vector<std::string>> task_label_ids(DomainCtx& ctx, std::string_view task_id);

// An unresolved note conflict: what it is about and the note that lost.
using store::NoteConflict;
// None when no unresolved conflict has the id.
DomainResult<std::optional<NoteConflict>> load_open_note_conflict(DomainCtx& ctx, std::string_view conflict_id);
using store::mark_note_conflict_resolved;

// A position failure as the reply shows it: Store with the error's own text.
DomainError position_error(position::PositionError e);

}  // namespace bx::domain
