// Changing an existing task: edit, complete, plan for Today, move, delete;
// and the undo record of a user delete.
#include "base/checked.h"
#include "command/command.h"
#include "domain/commit.h"
#include "domain/repeat/repeat.h"
#include "domain/restore/restore.h"
#include "domain/rows.h"
#include "domain/tasks/tasks.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "repeat/anchor.h"
#include "store/entity_kinds.h"
#include "store/live_rows.h"
#include "store/rows.h"
#include "store/sync_meta.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// The local anchor of a new due date: its day of the month, or null for a
// cleared or unreadable date.
void set_anchor_for_due(Row& task, const std::string& due) {
  // Null is written instead of skipping the field, so that the anchor of an earlier due date does
  // not survive: "2026-03-31" gives 31, "" gives null.
  const unsigned day = repeat::day_of_month_of(due);
  task.local.set(Field::anchor_day, day > 0 ? json::Value(int64_t(day)) : json::Value());
}

// The task's live entries of today, in storage order. Only today's matter,
// and they are found by day (the entries have no index by task), unless the
// caller keeps today's plan: it names none or one (a task planned twice, or
// a kept id the store no longer holds so, is read from the store).
DomainResult<std::vector<Row>> load_today_entries(DomainCtx& ctx, const std::string& task_id) {
  // The caller's plan is optional. A result of two or more ids is not used, which also makes
  // front() below the whole answer.
  if (ctx.today_entries)
    if (const auto known = (*ctx.today_entries)(ctx.conn(), ctx.clock.today, task_id); known && known->size() < 2) {
      std::vector<Row> rows;
      // An empty plan is taken as the answer, without a read of the store.
      if (known->empty()) return rows;
      BX_LET(std::optional<Row> row, from_store(store::load_live_row(ctx.conn(), EntityKind::TodayEntry, known->front())));
      // The kept id may be stale, so the row must still belong to this task and to today.
      // Otherwise control falls through to the full read below.
      if (row && store::json_str(*row, Field::task_id) == task_id &&
          store::json_str(*row, Field::local_date) == ctx.clock.today) {
        rows.push_back(std::move(*row));
        return rows;
      }
    }
  return from_store(store::load_live_children(ctx.conn(), EntityKind::TodayEntry,
                                              {ParentColumn::LocalDate, ctx.clock.today}, {ParentColumn::TaskId, task_id}));
}

}  // namespace

// An absent patch field leaves the stored one alone, while an empty due date or reminder clears it
// to null. The title is trimmed but the note is kept as given. `reminder_on` follows
// `reminder_at`, so the two cannot disagree after a patch.
void apply_task_patch(const TaskPatch& patch, store::FieldMap& fields) {
  if (patch.title) fields.set(Field::title, json::Value(trimmed(*patch.title)));
  if (patch.note) fields.set(Field::note, json::Value(*patch.note));
  if (patch.is_starred) fields.set(Field::is_starred, json::Value(*patch.is_starred));
  if (patch.due_date)
    fields.set(Field::due_date, patch.due_date->empty() ? json::Value() : json::Value(*patch.due_date));
  if (patch.reminder_at) {
    fields.set(Field::reminder_at, patch.reminder_at->empty() ? json::Value() : json::Value(*patch.reminder_at));
    fields.set(Field::reminder_on, json::Value(!patch.reminder_at->empty()));
  }
}

// Works on a clone, so the caller can still record the unpatched task as the before-image.
Row payload_merge(const Row& task, const TaskPatch& patch) {
  Row r = clone_row_base(task);
  apply_task_patch(patch, r.fields);
  return r;
}

// In an unshared list the whole patch goes into the task row. In a shared list title, note and due
// date go there, while star and reminder go into the user's personal row; a patch with both kinds
// writes both rows.
Status handle(DomainCtx& ctx, const cmd::EditTask& c, DomainOutcome& outcome) {
  const TaskPatch& patch = c.patch;
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, c.task_id));
  // Tested on the trimmed text because that is what apply_task_patch stores; "  " would otherwise
  // leave a task without a title.
  if (patch.title && trimmed(*patch.title).empty()) return err(DomainError::invalid("A task needs a title."));
  const std::string list = store::json_str(task, Field::list_id).value_or("");

  bool shared = false;
  // A patch of only star or reminder needs access to the list but not the editor role, so viewers
  // can make it. An empty patch takes this branch too.
  if (!patch.title && !patch.note && !patch.due_date) {
    BX_LET(const auto stream, shared_list_access(ctx, list));
    shared = stream.has_value();
  } else {
    BX_LET(const auto stream, require_list_editor(ctx, list));
    shared = stream.has_value();
    if (shared) {
      // Only the shared fields go into the shared row.
      TaskPatch shared_part;
      shared_part.title = patch.title;
      shared_part.note = patch.note;
      shared_part.due_date = patch.due_date;
      Row after = payload_merge(task, shared_part);
      if (patch.due_date) set_anchor_for_due(after, *patch.due_date);
      record_change(outcome.changes, clone_row_base(task), std::move(after));
    }
  }
  // Runs even for an empty patch, which still records one change.
  if (!shared) {
    Row after = payload_merge(task, patch);
    if (patch.due_date) set_anchor_for_due(after, *patch.due_date);
    record_change(outcome.changes, clone_row_base(task), std::move(after));
  } else if (patch.is_starred || patch.reminder_at) {
    // Three states are needed because a patch with only a reminder must leave the personal star as
    // it is.
    const StarChange star =
        !patch.is_starred ? StarChange::Keep : *patch.is_starred ? StarChange::SetTrue : StarChange::SetFalse;
    BX_TRY(write_task_personal_row(ctx, outcome.changes, task.id, star, patch.reminder_at));
  }
  outcome.mark(ViewKind::Task, task.id);
  outcome.mark(ViewKind::List, list);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::CompleteTask& c, DomainOutcome& outcome) {
  // Called for its checks alone; the loaded row is dropped, and set_task_done works from the id.
  BX_TRY(load_editable_task(ctx, c.task_id));
  return set_task_done(ctx, c.task_id, c.done, outcome);
}

// Loads the task without asking for the editor role, so a viewer of a shared list can plan its
// tasks too.
Status handle(DomainCtx& ctx, const cmd::SetToday& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, c.task_id));
  BX_LET(const std::vector<Row> entries, load_today_entries(ctx, task.id));
  if (c.on) {
    // Adding only when there is no entry makes a repeated "on" harmless: the second one records no
    // change.
    if (entries.empty()) BX_TRY(add_today_entry(ctx, outcome, task.id, ctx.clock.today));
  } else {
    // Removes each of today's entries, also when the task was planned twice. Entries of other days
    // are not loaded and so stay.
    for (const Row& e : entries) record_change(outcome.changes, e, std::nullopt);
  }
  outcome.mark(ViewKind::Today);
  outcome.mark(ViewKind::Task, c.task_id);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::MoveTask& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  // A task with a non-empty ask state may not move, whatever the target; this is decided before
  // the target is even loaded.
  if (const auto ask = store::json_str(task, Field::ask_state); ask && !ask->empty())
    return err(DomainError::invalid("question_pinned"));
  const std::string source = store::json_str(task, Field::list_id).value_or("");
  BX_LET(const Row target_list, load_row_by_id(ctx, EntityKind::List, c.list_id));
  const std::string& target = target_list.id;
  BX_TRY(require_list_editor(ctx, target));
  // Comes before the sharing checks, so a move within one shared list succeeds as a no-op, with no
  // change and no view marked.
  if (source == target) return Ok{};
  BX_LET(const bool source_shared, is_list_shared(ctx, source));
  BX_LET(const bool target_shared, is_list_shared(ctx, target));
  // One shared side is enough to refuse, and so a move between two shared lists is refused as
  // well.
  if (source_shared || target_shared) return err(DomainError::invalid("cross_boundary_move"));
  // The false asks for the bottom: a moved task ignores `add_to_top`.
  BX_LET(std::string position, position_at_edge(ctx, outcome.changes, EntityKind::Task, ParentColumn::ListId, target, false));
  record_change(outcome.changes, clone_row_base(task), payload_with_list_position(task, target, std::move(position)));
  outcome.mark(ViewKind::List, source);
  outcome.mark(ViewKind::List, target);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DeleteTask& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  return delete_task_cascade(ctx, outcome, task, hlc::format_iso_time_ms(ctx.clock.now));
}

Status record_undo(DomainCtx& ctx, DomainOutcome& outcome, std::string_view kind_name, std::string_view target_id) {
  // A delete that changed nothing gets no event, so there is nothing to undo.
  if (outcome.changes.empty()) return Ok{};
  DeleteEvent event;
  event.id = ctx.ids().new_entity_id();
  event.root = store::entity_key(kind_name, target_id);
  // The sum saturates, so a clock near the largest time ends the window at that maximum instead of
  // overflowing.
  event.until = sat_add(ctx.clock.now, kUndoWindowMs);
  BX_LET(const store::SyncMeta* meta, ctx.sync_meta());
  event.queued = logs_operations(meta->account_state);
  // Built once, before the event is moved into the outcome, so that all tombstones carry the same
  // record and can be matched as one delete.
  const json::Value marker = local_delete_value(event);
  // Changes without an after-image, or whose after-image is not deleted, have no tombstone to mark
  // and are skipped.
  for (store::RowChange& change : outcome.changes.entries())
    if (change.after && change.after->deleted_at) change.after->extra.set(kLocalDeleteKey, marker);
  outcome.delete_event = std::move(event);
  return Ok{};
}

}  // namespace bx::domain
