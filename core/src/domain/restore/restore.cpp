/*
 * Deletes tasks together with their children by recording tombstones, and undoes a delete while
 * its record still allows it. An undo enters through restore_deleted, which checks the record on
 * the deleted row and then revives that row and the rows below it whose markers hold the same
 * record id. The record's `queued` flag splits the path: a queued delete has its log operations
 * dropped, while for one that never reached the log each revived row gets a creation there.
 * Changes, statements and settings are gathered in the outcome.
 */
#include "domain/restore/restore.h"

#include <algorithm>
#include <array>

#include "command/command.h"
#include "domain/orderings.h"
#include "domain/rows.h"
#include "store/delete_events.h"
#include "store/entity_kinds.h"
#include "store/key_values.h"
#include "store/live_rows.h"
#include "store/oplog.h"
#include "store/rows.h"
#include "store/sync_settings.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// Both child arrays below are indexed by place in this list, and every loop over it serves
// deleting or undoing. A kind added here joins both; one left out would stay live under a deleted
// task.
constexpr EntityKind kTaskChildKinds[] = {EntityKind::Step, EntityKind::TaskLabel, EntityKind::TodayEntry,
                                          EntityKind::Link, EntityKind::Attachment};
constexpr size_t kChildKindCount = std::size(kTaskChildKinds);

// One task's children, kind by kind in the order above, each in storage order.
using ChildRows = std::array<std::vector<Row>, kChildKindCount>;

// The children of many tasks, kind by kind.
using ChildrenByTask = std::array<RowsByTask, kChildKindCount>;
// Gathers one task's rows from the per-kind groups; index k means the same kind on both sides.
ChildRows take_children(ChildrenByTask& children, const std::string& task_id) {
  ChildRows rows;
  for (size_t k = 0; k < kChildKindCount; ++k) rows[k] = children[k].take(task_id);
  return rows;
}

// Records the children, then the task, as tombstones of `deleted_at`.
void tombstone_task(DomainOutcome& outcome, const Row& task, ChildRows children, const std::string& deleted_at) {
  for (std::vector<Row>& rows : children)
    for (Row& child : rows) {
      // The copy must be made before `child` is moved away as the before-image, which has to show
      // the row still live.
      Row after = child;
      after.deleted_at = deleted_at;
      record_change(outcome.changes, std::move(child), std::move(after));
    }
  Row after = task;
  after.deleted_at = deleted_at;
  record_change(outcome.changes, task, std::move(after));
}

// One error answers each refusal in restore_deleted, whether the row, its record, the time left or
// the parent is what is lacking.
DomainError undo_expired() { return DomainError::of(DomainError::Kind::UndoExpired); }

// The undo record of a deleted row, when it has a readable one.
std::optional<DeleteEvent> marker_of(const Row& row) {
  const json::Value* v = row.extra.find(kLocalDeleteKey);
  return v ? read_local_delete(*v) : std::nullopt;
}

// Ties a tombstone to one particular delete. A row whose marker holds another id, or that has no
// marker, stays deleted when this record is undone.
bool revived_by(const Row& row, const DeleteEvent& record) {
  const json::Value* v = row.extra.find(kLocalDeleteKey);
  const json::Value* id = v && v->is_object() ? v->find("id") : nullptr;
  // The marker may also be an array, whose first element is then the id.
  if (!id && v && v->is_array() && !v->as_array().empty()) id = &v->as_array()[0];
  return id && id->is_string() && id->as_string() == record.id;
}

bool is_ask_field(std::string_view name) { return name.starts_with("ask_"); }

// LIKE matches `%` and `_` anywhere; an id is matched as written.
// Puts the list's sort back into "sorts": a version of it set aside while
// the list was gone wins over the one that replaced it when it is newer;
// otherwise the entry the delete remembered returns, unless the list has
// one again.
Status restore_list_sort(DomainCtx& ctx, DomainOutcome& outcome, const Row& list) {
  // The key must be present, as find's result is dereferenced unchecked; restore_list tests for it
  // before calling.
  const json::Value& deleted_sort = *list.extra.find(kDeletedSortKey);
  const std::string key = "sort/" + list.id;
  BX_LET(std::optional<json::Value> record, from_store(store::get_device_value(ctx.conn(), store::kSyncSettingsKey)));
  bool held_wins = false;
  json::Value held_sort;
  json::Value* entry = record && record->is_object() ? record->find(key) : nullptr;
  if (entry && entry->is_object() && entry->find("held")) {
    // Copied, not referenced, because "held" is erased from the entry below while its values are
    // still needed.
    const json::Value held = *entry->find("held");
    BX_LET(const std::vector<store::Op> ops,
           from_store(store::read_entity_ops_without_delete_event(ctx.conn(), "setting")));
    const json::Value* entry_id = entry->find("id");
    const json::Value* held_id = held.find("id");
    // Looks for a live operation on this same setting, matched by either version's id or by its
    // key. While there is one, the held version is left where it is and the sort remembered by the
    // delete is used.
    const bool pending = std::any_of(ops.begin(), ops.end(), [&](const store::Op& op) {
      if (!store::is_live(op)) return false;
      const bool same_id = (entry_id && entry_id->is_string() && op.entity_id == entry_id->as_string()) ||
                           (held_id && held_id->is_string() && op.entity_id == held_id->as_string());
      const json::Value* k = op.fields.find("key");
      return same_id || (k && k->is_string() && k->as_string() == key);
    });
    if (!pending) {
      // Once compared, the held version is used up whether it wins or loses.
      entry->erase("held");
      const json::Value* hv = held.find("v");
      const json::Value* ev = entry->find("v");
      const std::optional<int64_t> held_v = hv ? hv->get_i64() : std::nullopt;
      const std::optional<int64_t> entry_v = ev ? ev->get_i64() : std::nullopt;
      // Held version 5 wins over 3, or over an entry with no version; against another 5 it loses.
      // A held version without a number cannot win.
      if (held_v && (!entry_v || *entry_v < *held_v)) {
        held_wins = true;
        for (std::string_view f : {"id", "v", "hlc"}) {
          const json::Value* x = held.find(f);
          entry->set(f, x ? *x : json::Value());
        }
        if (const json::Value* value = held.find("value")) held_sort = *value;
      }
      // Written even when the held version lost, since "held" has been taken out of the record.
      outcome.put_device_value(store::kSyncSettingsKey, *record);
    }
  }

  BX_LET(store::KeyValues settings, from_store(store::read_key_values(ctx.conn(), store::KeyValueTable::Settings)));
  const json::Value* stored_sorts = settings.find("sorts");
  json::Array sorts = stored_sorts && stored_sorts->is_array() ? stored_sorts->as_array() : json::Array{};
  std::optional<json::Value> insert;
  if (!held_wins) {
    // The list has a sort again, and that one is kept.
    if (index_of_list_id(sorts, list.id)) return Ok{};
    const json::Value* value = deleted_sort.find("value");
    insert = value ? *value : json::Value();
  } else {
    // Drops the list's present entry first, so that the held sort replaces it and the list does
    // not end up with two.
    std::erase_if(sorts, [&](const json::Value& e) {
      const json::Value* id = e.is_object() ? e.find("list_id") : nullptr;
      return id && id->is_string() && id->as_string() == list.id;
    });
    insert = store::sort_fields_from_value(list.id, held_sort);
  }
  if (insert) {
    const json::Value* index = deleted_sort.find("index");
    const std::optional<uint64_t> at = index ? index->get_u64() : std::nullopt;
    // The old index is limited to the present length: with three sorts, index 1 stays 1 and index
    // 7 becomes 3, the end. Without a usable index the entry goes to the front.
    const size_t pos = at && *at < sorts.size() ? size_t(*at) : (at ? sorts.size() : 0);
    sorts.insert(sorts.begin() + std::ptrdiff_t(pos), std::move(*insert));
  }
  outcome.put_setting("sorts", json::Value(std::move(sorts)));
  return Ok{};
}

// Revives the children the record's delete tombstoned (a label link only
// while its label lives), then the task.
void revive_task(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const DeleteEvent& record,
                 ChildRows children);

Status restore_list(DomainCtx& ctx, DomainOutcome& outcome, const Row& list, const DeleteEvent& record) {
  if (list.extra.find(kDeletedSortKey)) BX_TRY(restore_list_sort(ctx, outcome, list));
  Row after = clone_row_base(list);
  // The group may have been deleted in the meantime. The list then comes back outside any group
  // instead of pointing to one that is gone.
  if (const auto group = store::json_str(list, Field::group_id))
    if (!load_row_by_id(ctx, EntityKind::Group, *group)) after.fields.set(Field::group_id, json::Value());
  revive_row(ctx, outcome, list, std::move(after), record.queued);

  BX_LET(const std::vector<Row> tasks,
         from_store(store::load_tombstones_mentioning(ctx.conn(), EntityKind::Task, record.id)));
  // The children of the revived tasks, read with one query per kind.
  std::vector<std::string> ids;
  // The query finds rows that mention the id, which is wider than wanted; revived_by keeps just
  // those this delete marked.
  for (const Row& task : tasks)
    if (revived_by(task, record)) ids.push_back(task.id);
  // Without tasks to revive there is no need for the child queries.
  if (ids.empty()) return Ok{};
  ChildrenByTask children;
  for (size_t k = 0; k < kChildKindCount; ++k) {
    BX_LET(children[k], load_deleted_children_of(ctx, kTaskChildKinds[k], ids));
  }
  for (const Row& task : tasks)
    if (revived_by(task, record)) revive_task(ctx, outcome, task, record, take_children(children, task.id));
  return Ok{};
}

}  // namespace

// A missing or null extra value leaves the row's field as it is.
void copy_extra_field_to_fields(Row& row, std::string_view field) {
  const json::Value* v = row.extra.find(field);
  if (v && !v->is_null()) row.fields.set(field, *v);
}

// All children are read before anything is put in the outcome, so a failed read leaves it
// unchanged.
Status delete_task_cascade(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const std::string& deleted_at) {
  ChildRows children;
  for (size_t k = 0; k < kChildKindCount; ++k) {
    BX_LET(children[k], load_task_children(ctx, kTaskChildKinds[k], task.id));
  }
  outcome.mark(ViewKind::Today);
  outcome.mark(ViewKind::List, store::json_str(task, Field::list_id).value_or(""));
  tombstone_task(outcome, task, std::move(children), deleted_at);
  return Ok{};
}

// Reads the children with one query per kind for the whole list, not per task. The list's own row
// is not touched here, and a list without live tasks marks no views.
Status delete_list_tasks(DomainCtx& ctx, DomainOutcome& outcome, std::string_view list_id,
                         const std::string& deleted_at) {
  BX_LET(const std::vector<Row> tasks,
         from_store(store::load_live_children(ctx.conn(), EntityKind::Task, {ParentColumn::ListId, list_id})));
  if (tasks.empty()) return Ok{};
  ChildrenByTask children;
  for (size_t k = 0; k < kChildKindCount; ++k) {
    BX_LET(children[k], load_list_task_children(ctx, kTaskChildKinds[k], list_id));
  }
  outcome.mark(ViewKind::Today);
  outcome.mark(ViewKind::List, std::string(list_id));
  for (const Row& task : tasks) tombstone_task(outcome, task, take_children(children, task.id), deleted_at);
  return Ok{};
}

void revive_row(DomainCtx& ctx, DomainOutcome& outcome, Row before, Row after, bool queued) {
  // Both delete markers go along with the deletion time, so the revived row carries nothing that a
  // later undo could take for its own delete.
  after.deleted_at.reset();
  after.extra.erase(kLocalDeleteKey);
  after.extra.erase(kDeletedSortKey);
  if (!queued) {
    // The delete never reached the log: the row needs its own creation there.
    Row created = after;
    if (created.kind == EntityKind::List) {
      copy_extra_field_to_fields(created, Field::theme);
    } else if (created.kind == EntityKind::Task) {
      copy_extra_field_to_fields(created, Field::start_date);
      created.fields.erase(Field::source_agent);
      created.fields.erase(Field::source_project);
      std::erase_if(created.fields.members(), [](const json::Member& m) { return is_ask_field(m.key); });
    } else if (created.kind == EntityKind::Attachment) {
      std::erase_if(created.fields.members(), [](const json::Member& m) { return m.value.is_null(); });
    }
    // The empty before-image makes write_entity_row treat the row as new, which is what yields a
    // creation.
    const store::RowChange change{std::nullopt, std::move(created)};
    store::EntityWrite w = store::write_entity_row(std::span(&change, 1), ctx.state.tz);
    // Only the log operations are taken from this write. The row itself is stored through
    // record_change, with the tombstone as its before-image.
    for (store::OpChange& op : w.op_changes) outcome.op_changes.push_back(std::move(op));
  }
  record_change(outcome.changes, std::move(before), std::move(after));
}

namespace {

void revive_task(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const DeleteEvent& record,
                 ChildRows children) {
  for (size_t k = 0; k < kChildKindCount; ++k)
    for (const Row& child : children[k]) {
      // The loaded children may include some deleted earlier by another action; those stay
      // deleted.
      if (!revived_by(child, record)) continue;
      if (kTaskChildKinds[k] == EntityKind::TaskLabel) {
        const auto label_id = store::json_str(child, Field::label_id);
        // A tag with no label id gets an empty result without a lookup and is skipped below. A
        // failed lookup is skipped in the same way, so it does not stop the undo.
        auto label = label_id ? store::load_live_row(ctx.conn(), EntityKind::Label, *label_id)
                              : store::StoreResult<std::optional<Row>>(std::optional<Row>());
        if (!label || !*label) continue;
      }
      revive_row(ctx, outcome, child, child, record.queued);
    }
  revive_row(ctx, outcome, task, task, record.queued);
}

}  // namespace

// Serves the undo of a single task, where restore_list reads the children of many tasks at once.
// The deleted children are loaded whatever deleted them, and revive_task picks out those of this
// record.
Status restore_task_with_children(DomainCtx& ctx, DomainOutcome& outcome, const Row& task, const DeleteEvent& record) {
  ChildRows children;
  for (size_t k = 0; k < kChildKindCount; ++k) {
    BX_LET(children[k], load_deleted_task_children(ctx, kTaskChildKinds[k], task.id));
  }
  revive_task(ctx, outcome, task, record, std::move(children));
  return Ok{};
}

Status restore_deleted(DomainCtx& ctx, DomainOutcome& outcome, EntityKind kind, std::string_view id) {
  BX_LET(const std::optional<Row> row, from_store(store::select_row_by_id(ctx.conn(), kind, id)));
  // A row that is missing or already live has nothing to undo, so a second undo ends here.
  if (!row || !row->deleted_at) return err(undo_expired());
  const std::optional<DeleteEvent> record = marker_of(*row);
  // The row must be the root of its delete: a task that went with its list cannot be brought back
  // alone through that record. The time ends at `until` itself, so an undo at exactly that moment
  // is refused.
  if (!record || store::row_key(*row) != record->root || ctx.clock.now >= record->until) return err(undo_expired());
  if (record->queued) {
    // The delete is in the log, so it can be undone only while the store still allows its
    // operations to be withdrawn. They are then dropped, and no new creations are needed.
    BX_LET(const bool undoable,
           from_store(store::delete_event_undoable(ctx.conn(), record->id, record->until, ctx.clock.now)));
    if (!undoable) return err(undo_expired());
    outcome.statements.push_back(store::drop_delete_event_ops(record->id));
  }
  if (kind == EntityKind::Task) {
    // A task is not brought back into a list that is gone; the list has to be restored first.
    // Attachments follow the same rule with their task.
    if (!load_row_by_id(ctx, EntityKind::List, store::json_str(*row, Field::list_id).value_or("")))
      return err(undo_expired());
    BX_TRY(restore_task_with_children(ctx, outcome, *row, *record));
  } else if (kind == EntityKind::Attachment) {
    if (!load_row_by_id(ctx, EntityKind::Task, store::json_str(*row, Field::task_id).value_or("")))
      return err(undo_expired());
    revive_row(ctx, outcome, *row, *row, record->queued);
  } else {
    // Every kind other than a task or attachment lands here; the handlers below pass only lists
    // besides those two.
    BX_TRY(restore_list(ctx, outcome, *row, *record));
  }
  // revive_task adds the children before their task, so the new creations are put in order with
  // parents first. The stable sort keeps the order of those that compare equal.
  if (!record->queued)
    std::stable_sort(outcome.op_changes.begin(), outcome.op_changes.end(), compare_parents_first);
  return Ok{};
}

// The three handlers differ only in the kind they pass; all checks are made in restore_deleted.
Status handle(DomainCtx& ctx, const cmd::RestoreTask& c, DomainOutcome& outcome) {
  return restore_deleted(ctx, outcome, EntityKind::Task, c.id);
}

Status handle(DomainCtx& ctx, const cmd::RestoreList& c, DomainOutcome& outcome) {
  return restore_deleted(ctx, outcome, EntityKind::List, c.id);
}

Status handle(DomainCtx& ctx, const cmd::RestoreAttachment& c, DomainOutcome& outcome) {
  return restore_deleted(ctx, outcome, EntityKind::Attachment, c.id);
}

}  // namespace bx::domain
