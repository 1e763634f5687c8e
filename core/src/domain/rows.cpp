/*
 * Reads rows and ordering keys through the store, passes store failures on as domain errors, and
 * builds the changed copies that handlers record. The copy builders have no effect by themselves:
 * a change exists once the copy reaches record_change. Placing a row works on the siblings' keys
 * in display order and returns the new key, while siblings that must give way are handed to a
 * callback. Placement at an end first tries the outermost key alone and reads the full sibling
 * list only when that is not enough.
 */
#include "domain/rows.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "domain/edge_watch.h"
#include "domain/text.h"
#include "store/catalogue.h"
#include "store/entity_kinds.h"
#include "store/live_rows.h"

namespace bx::domain {

namespace {

// Checked ahead of the key-only reads, so that a kind without the column ends in the error below
// and the query is not run.
bool has_column(EntityKind kind, ParentColumn column) {
  return store::is_entity_column(kind, parent_column_name(column));
}

DomainError no_column(EntityKind kind, ParentColumn column) {
  return DomainError::store("sqlite: no column " + std::string(parent_column_name(column)) + " in " +
                            std::string(store::entity_table(kind)));
}

// compare_position_id over the projection.
bool sibling_less(const Sibling& a, const Sibling& b) {
  // Bytewise, so an empty position sorts before every key. Equal positions fall back to the id:
  // two rows at "a0" with ids "x" and "y" come out as x, y in whatever order they were read.
  if (const int c = a.position.compare(b.position)) return c < 0;
  return a.id < b.id;
}

void set_text(Row& r, std::string_view field, std::string value) { r.fields.set(field, json::Value(std::move(value))); }

}  // namespace

DomainResult<std::optional<NoteConflict>> load_open_note_conflict(DomainCtx& ctx, std::string_view conflict_id) {
  return from_store(store::load_open_note_conflict(ctx.conn(), conflict_id));
}

DomainError position_error(position::PositionError e) {
  return DomainError::store(std::string(position::fmt_position_error(e)));
}

DomainResult<Row> load_row_by_id(DomainCtx& ctx, EntityKind kind, std::string_view id) {
  BX_LET(std::optional<Row> row, from_store(store::load_live_row(ctx.conn(), kind, id)));
  // A failed read has already returned above, so NotFound means the store answered and had no live
  // row.
  if (!row) return err(DomainError::not_found(store::entity_key(store::entity_kind_name(kind), id)));
  return std::move(*row);
}

DomainResult<std::vector<Row>> load_child_rows(DomainCtx& ctx, EntityKind kind, ParentColumn column,
                                               std::string_view value) {
  return from_store(store::load_live_children(ctx.conn(), kind, {column, value}, store::RowOrder::PositionId));
}

DomainResult<std::vector<Row>> load_task_children(DomainCtx& ctx, EntityKind kind, std::string_view task_id) {
  return from_store(store::load_live_children(ctx.conn(), kind, {ParentColumn::TaskId, task_id}));
}

DomainResult<std::vector<Row>> load_deleted_task_children(DomainCtx& ctx, EntityKind kind,
                                                          std::string_view task_id) {
  return from_store(store::load_tombstoned_children(ctx.conn(), kind, {ParentColumn::TaskId, task_id}));
}

RowsByTask::RowsByTask(std::vector<Row> rows) {
  for (Row& r : rows) {
    // The task id is copied out before the row is moved into its group. Rows without a text
    // `task_id` gather under the empty key.
    std::string task = store::json_str(r, Field::task_id).value_or("");
    by_task_[std::move(task)].push_back(std::move(r));
  }
}

// Moves the group out and erases it, so a second call for the same task gives an empty vector. A
// caller that needs the rows twice must keep them.
std::vector<Row> RowsByTask::take(const std::string& task_id) {
  const auto it = by_task_.find(task_id);
  if (it == by_task_.end()) return {};
  std::vector<Row> rows = std::move(it->second);
  by_task_.erase(it);
  return rows;
}

DomainResult<RowsByTask> load_list_task_children(DomainCtx& ctx, EntityKind kind, std::string_view list_id) {
  // The braces name the parent's kind, its key column and the column compared with `list_id`, so
  // one query covers the children of every task in the list.
  BX_LET(std::vector<Row> rows, from_store(store::load_live_rows_in(ctx.conn(), kind, ParentColumn::TaskId,
                                                                    {EntityKind::Task, ParentColumn::Id,
                                                                     ParentColumn::ListId},
                                                                    list_id)));
  return RowsByTask(std::move(rows));
}

DomainResult<RowsByTask> load_deleted_children_of(DomainCtx& ctx, EntityKind kind,
                                                  std::span<const std::string> task_ids) {
  BX_LET(std::vector<Row> rows,
         from_store(store::load_tombstoned_children(ctx.conn(), kind, ParentColumn::TaskId, task_ids)));
  return RowsByTask(std::move(rows));
}

DomainResult<std::vector<Sibling>> load_child_positions(DomainCtx& ctx, EntityKind kind, ParentColumn column,
                                                        std::string_view value) {
  if (!has_column(kind, column)) return err(no_column(kind, column));
  std::vector<Sibling> out;
  BX_TRY(from_store(store::for_each_live_child_key(ctx.conn(), kind, {column, value}, [&](const store::ChildKey& k) {
    // A missing position becomes the empty text, which puts the row first after the sort.
    out.push_back({std::string(k.id), std::string(k.position.value_or(std::string_view()))});
  })));
  std::stable_sort(out.begin(), out.end(), sibling_less);
  return out;
}

std::vector<Sibling> siblings_of(std::span<const Row> rows) {
  std::vector<Sibling> out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back({r.id, store::json_str(r, Field::position).value_or(std::string())});
  return out;
}

// Gets both ends in one pass without loading whole rows. Valid and invalid keys are tracked apart,
// because only valid ones can be built upon, while invalid ones still decide what is shown at the
// ends.
DomainResult<EdgeKeys> child_edges(DomainCtx& ctx, EntityKind kind, ParentColumn column, std::string_view value) {
  // The edge watch is optional. An end it already knows is returned without touching the store.
  if (ctx.edges)
    if (const EdgeKeys* known = ctx.edges->find(kind, column, value)) return *known;
  if (!has_column(kind, column)) return err(no_column(kind, column));
  // The lowest and highest texts shown of the rows without a valid key; no
  // key at all shows first.
  EdgeWatch::ChildKeys keys;
  // A watch that keeps keys is given every valid key and the invalid extremes. Otherwise it is
  // given just the finished edges, and collecting the keys would be wasted work.
  const bool keep = ctx.edges && ctx.edges->keeps_keys();
  EdgeKeys e;
  BX_TRY(from_store(store::for_each_live_child_key(ctx.conn(), kind, {column, value}, [&](const store::ChildKey& k) {
    const std::string_view key = k.position.value_or(std::string_view());
    const bool valid = position::is_valid_position(key);
    if (valid && keep) keys.valid.emplace_back(key);
    // std::tie yields references, so assigning to `low` and `high` writes straight into `e` or
    // `keys`. The first key of each sort sets both ends.
    auto [low, high] = valid ? std::tie(e.low, e.high) : std::tie(keys.bad_low, keys.bad_high);
    if (!low || key < *low) low = std::string(key);
    if (!high || *high < key) high = std::string(key);
  })));
  // With valid keys from "a1" to "a3" and one row without a key, "" is below "a1", so the low end
  // is loose. It is not above "a3", so the high end is not. Without a valid key, a single invalid
  // one makes both ends loose. This has to come before `keys` is moved away below.
  e.loose_low = keys.bad_low && (!e.low || *keys.bad_low < *e.low);
  e.loose_high = keys.bad_high && (!e.high || *e.high < *keys.bad_high);
  if (keep) {
    ctx.edges->remember(kind, column, value, std::move(keys));
  } else if (ctx.edges) {
    ctx.edges->remember(kind, column, value, e);
  }
  return e;
}

MoveSibling move_rows(DomainCtx& ctx, ChangeSet& changes, EntityKind kind) {
  // The callback holds `ctx` and `changes` by reference, so it must not outlive the command that
  // owns them.
  return [&ctx, &changes, kind](const Sibling& sibling, std::string key) -> Status {
    // A sibling the command has already changed is moved from its pending after-image; starting
    // from the stored row would lose those earlier changes. The change set has an entry for it
    // already, so no before-image is passed. A sibling whose entry has no after-image is loaded
    // from the store like an untouched one.
    if (const store::RowChange* c = changes.find(kind, sibling.id); c && c->after) {
      Row after = payload_with_position(*c->after, std::move(key));
      record_change(changes, std::nullopt, std::move(after));
      return Ok{};
    }
    // Fails with NotFound when the sibling is no longer live, which also ends the placement that
    // asked for the move.
    BX_LET(const Row row, load_row_by_id(ctx, kind, sibling.id));
    record_change(changes, clone_row_base(row), payload_with_position(row, std::move(key)));
    return Ok{};
  };
}

position::SuffixSource position_suffixes(DomainCtx& ctx) {
  return [&ctx]() -> std::optional<std::string> { return ctx.ids().random_position_suffix(); };
}

namespace {

// The new row's key before keys[index]; the siblings moved for it go to
// `move`.
DomainResult<std::string> place(DomainCtx& ctx, std::span<const Sibling> siblings,
                                std::span<const std::string_view> keys, size_t index, const MoveSibling& move) {
  auto placed = position::place_among(keys, index, position_suffixes(ctx));
  if (!placed) return err(position_error(placed.error()));
  for (size_t k = 0; k < placed->moved.size(); ++k) {
    // The new keys belong to a consecutive run beginning at `first`: with first = 2 and two keys,
    // siblings[2] and siblings[3] are meant. A key equal to the old one is skipped, so no change
    // is recorded for a row that stays as it is.
    const Sibling& s = siblings[placed->first + k];
    if (s.position != placed->moved[k]) BX_TRY(move(s, std::move(placed->moved[k])));
  }
  return std::move(placed->key);
}

}  // namespace

DomainResult<std::string> position_at_edge(DomainCtx& ctx, ChangeSet& changes, EntityKind kind,
                                           ParentColumn column, std::string_view value, bool top) {
  BX_LET(const EdgeKeys edges, child_edges(ctx, kind, column, value));
  // A loose end has a row without a valid key beyond the edge key. A key made from the edge alone
  // would land on the wrong side of that row, so the full list is needed.
  if (!(top ? edges.loose_low : edges.loose_high)) {
    // The edge alone is enough unless room has to be made there.
    const std::optional<std::string>& edge = top ? edges.low : edges.high;
    std::vector<std::string_view> keys;
    if (edge) keys.push_back(*edge);
    // There is at most one key here, so the index is 0 for the top and 1 for the bottom, or 0 for
    // both when no row has a valid key.
    auto placed = position::place_among(keys, top ? 0 : keys.size(), position_suffixes(ctx));
    // Only a result that moves nobody is used. A failure or a wanted move is dropped without an
    // error, and the attempt over all siblings decides.
    if (placed && placed->moved.empty()) return std::move(placed->key);
  }
  BX_LET(const std::vector<Sibling> siblings, load_child_positions(ctx, kind, column, value));
  std::vector<std::string_view> keys;
  keys.reserve(siblings.size());
  // The views point into `siblings`, which has to stay unchanged until place() returns.
  for (const Sibling& s : siblings) keys.push_back(s.position);
  return place(ctx, siblings, keys, top ? 0 : keys.size(), move_rows(ctx, changes, kind));
}

DomainResult<std::string> position_before_row(DomainCtx& ctx, std::span<const Sibling> siblings,
                                              std::optional<std::string_view> before_id, const MoveSibling& move) {
  std::vector<std::string_view> keys;
  keys.reserve(siblings.size());
  // The size stands for "after the last" and also for "not found yet", so the first match wins.
  // Among A, B, C, placing before B gives 1, and an unknown or absent id gives 3.
  size_t index = siblings.size();
  for (size_t i = 0; i < siblings.size(); ++i) {
    keys.push_back(siblings[i].position);
    if (before_id && index == siblings.size() && siblings[i].id == *before_id) index = i;
  }
  return place(ctx, siblings, keys, index, move);
}

DomainResult<std::vector<std::string>> keys_for_copies(std::span<const Row> rows) {
  std::vector<std::string> ids;
  std::unordered_map<std::string_view, const Row*> by_id;
  ids.reserve(rows.size());
  for (const Row& r : rows) {
    ids.push_back(r.id);
    // The map borrows ids and rows from the caller's span, which outlives it; nothing is copied
    // but the ids passed on.
    by_id.emplace(r.id, &r);
  }
  // Returns none for a row without a text position, which makes it one of those that need a new
  // key.
  const auto own = [&](std::string_view id) -> std::optional<std::string> {
    const auto it = by_id.find(id);
    return it == by_id.end() ? std::nullopt : store::json_str(*it->second, Field::position);
  };
  auto keys = position::positions_between(ids, own);
  if (!keys) return err(position_error(keys.error()));
  std::vector<std::string> out;
  out.reserve(rows.size());
  // Keys come back by id, so they are read out in the order of `rows`: result i belongs to
  // rows[i].
  for (const Row& r : rows) out.push_back(keys->at(r.id));
  return out;
}

std::string record_new_row(DomainCtx& ctx, ChangeSet& changes, EntityKind kind, store::FieldMap fields) {
  Row r;
  r.kind = kind;
  r.id = ctx.ids().new_entity_id();
  r.fields = std::move(fields);
  // Copied before the row is moved into the change set, because `r.id` can't be relied on
  // afterwards. The missing before-image is what makes the change a new row.
  std::string id = r.id;
  record_change(changes, std::nullopt, std::move(r));
  return id;
}

Status record_renamed(ChangeSet& changes, const Row& row, std::string_view title, std::string_view blank) {
  std::string t = trimmed(title);
  // Tested after trimming, so a title of spaces alone is refused too, and nothing has been
  // recorded by then.
  if (t.empty()) return err(DomainError::invalid(std::string(blank)));
  record_change(changes, clone_row_base(row), payload_with_title(row, std::move(t)));
  return Ok{};
}

Row payload_with_list_position(const Row& row, std::string list_id, std::string position) {
  Row r = row;
  set_text(r, Field::list_id, std::move(list_id));
  set_text(r, Field::position, std::move(position));
  return r;
}

Row payload_with_title(const Row& row, std::string title) {
  Row r = row;
  set_text(r, Field::title, std::move(title));
  return r;
}

Row payload_with_position(const Row& row, std::string position) {
  Row r = row;
  set_text(r, Field::position, std::move(position));
  return r;
}

Row payload_with_answer(const Row& row, std::string answer) {
  Row r = row;
  // State and answer are set together, so no copy says "answered" while still carrying an earlier
  // answer.
  set_text(r, Field::ask_state, "answered");
  set_text(r, Field::ask_answer, std::move(answer));
  return r;
}

Row payload_with_note(const Row& row, std::string note) {
  Row r = row;
  set_text(r, Field::note, std::move(note));
  return r;
}

std::optional<std::string> field_or_extra_text(const Row& row, std::string_view field) {
  const json::Value* v = row.fields.find(field);
  // The extra map is consulted only when the field is absent from `fields`. A null or a number
  // there hides a text in `extra`, and the result is none.
  if (!v) v = row.extra.find(field);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<int64_t> local_integer(const Row& row, std::string_view field) {
  const json::Value* v = row.local.find(field);
  // None both for a missing column and for a value that is not an integer, so callers can't tell
  // the two apart.
  return v ? v->get_i64() : std::nullopt;
}

std::optional<size_t> index_of_list_id(const json::Array& entries, std::string_view list_id) {
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entries that are not objects, or whose `list_id` is not text, never match but still count:
    // in [5, {"list_id":"L"}] the index for "L" is 1, usable directly on the same array.
    const json::Value* id = entries[i].is_object() ? entries[i].find("list_id") : nullptr;
    if (id && id->is_string() && id->as_string() == list_id) return i;
  }
  return std::nullopt;
}

bool same_field_value(const store::FieldMap& fields, const Row& row, std::string_view field) {
  const json::Value* a = fields.find(field);
  const json::Value* b = row.fields.find(field);
  // Present on one side only counts as different, even when the present value is null.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

DomainResult<std::vector<std::string>> task_label_ids(DomainCtx& ctx, std::string_view task_id) {
  BX_LET(std::vector<Row> links, load_task_children(ctx, EntityKind::TaskLabel, task_id));
  std::vector<std::string> ids;
  // Links without a text `label_id` are passed over. Sorting makes the result independent of
  // storage order, so two tasks' label sets can be compared directly; repeated ids are kept.
  for (const Row& l : links)
    if (auto id = store::json_str(l, Field::label_id)) ids.push_back(std::move(*id));
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace bx::domain
