/*
 * Maps a list id to the account's sync stream and uses it both to refuse edits and to choose where
 * a task's star and reminder are kept. Every role check starts from shared_list_access, so a list
 * without a stream passes them all as personal. The functions for personal fields also take the
 * command's ChangeSet, since a row recorded earlier in the same command must win over the stored
 * one. Writes here only record changes; executing them is left to the caller.
 */
#include "domain/access.h"

#include "domain/rows.h"
#include "store/live_rows.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// A reminder_at without the flag (another device's row, older data) is on,
// as the views show it.
PersonalFields personal_fields_of(const Row& r) {
  auto at = store::json_str(r, Field::reminder_at);
  const bool on = store::json_bool(r, Field::reminder_on) || (at && store::reminder_switched_on(r));
  return {std::move(at), store::json_bool(r, Field::is_starred), on};
}

}  // namespace

DomainResult<std::optional<store::SyncStream>> shared_list_access(DomainCtx& ctx, std::string_view list_id) {
  BX_LET(const store::SyncMeta* meta, ctx.sync_meta());
  const auto it = meta->streams.find(list_id);
  // No stream is a successful answer, not an error, so callers can tell a personal list from a
  // failed read of the sync meta.
  if (it == meta->streams.end()) return std::optional<store::SyncStream>();
  return std::optional<store::SyncStream>(it->second);
}

DomainResult<bool> is_list_shared(DomainCtx& ctx, std::string_view list_id) {
  BX_LET(const auto stream, shared_list_access(ctx, list_id));
  return stream.has_value();
}

DomainResult<std::optional<store::SyncStream>> require_list_owner(DomainCtx& ctx, std::string_view list_id) {
  BX_LET(auto stream, shared_list_access(ctx, list_id));
  // Editors are refused here as well as viewers. A personal list has no stream and passes, so the
  // caller gets an empty optional, not an error.
  if (stream && stream->role != MemberRole::Owner) return err(DomainError::of(DomainError::Kind::OwnerRequired));
  return stream;
}

DomainResult<std::optional<store::SyncStream>> require_list_editor(DomainCtx& ctx, std::string_view list_id) {
  BX_LET(auto stream, shared_list_access(ctx, list_id));
  if (stream && stream->role == MemberRole::Viewer) return err(DomainError::of(DomainError::Kind::ViewerReadOnly));
  return stream;
}

DomainResult<Row> load_editable_task(DomainCtx& ctx, std::string_view task_id) {
  BX_LET(Row task, load_row_by_id(ctx, EntityKind::Task, task_id));
  // The task is loaded first, so a missing one is reported as not found whatever the role. A task
  // without a list has no role to check and stays editable.
  if (const auto list = store::json_str(task, Field::list_id)) BX_TRY(require_list_editor(ctx, *list));
  return task;
}

DomainResult<std::optional<Row>> load_task_personal_row(DomainCtx& ctx, const ChangeSet& changes,
                                                        std::string_view task_id) {
  // Entries that remove a row or leave it tombstoned cannot match; the first live one for this
  // task wins. The row is returned as a copy, so it stays valid when the change set grows later.
  for (const store::RowChange& c : changes.entries()) {
    if (!c.after || c.after->kind != EntityKind::TaskPersonal || c.after->deleted_at) continue;
    if (store::json_str(*c.after, Field::task_id) == task_id) return std::optional<Row>(*c.after);
  }
  BX_LET(std::vector<Row> rows, from_store(store::load_live_children(ctx.conn(), EntityKind::TaskPersonal,
                                                                     {ParentColumn::TaskId, task_id})));
  if (rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(rows.front()));
}

DomainResult<PersonalFields> read_personal_fields(DomainCtx& ctx, const ChangeSet& changes, const Row& task) {
  if (const auto list = store::json_str(task, Field::list_id)) {
    BX_LET(const bool shared, is_list_shared(ctx, *list));
    if (shared) {
      BX_LET(const std::optional<Row> personal, load_task_personal_row(ctx, changes, task.id));
      // Without a personal row the answer is no star and no reminder, even if the shared task row
      // happens to carry such fields.
      return personal ? personal_fields_of(*personal) : PersonalFields{};
    }
  }
  return personal_fields_of(task);
}

Status write_personal_fields(DomainCtx& ctx, ChangeSet& changes, Row task, const PersonalFields& fields) {
  bool shared = false;
  if (const auto list = store::json_str(task, Field::list_id)) {
    BX_LET(shared, is_list_shared(ctx, *list));
  }
  if (shared) {
    // The shared row reaches the other members too, so this user's star and reminder must not stay
    // in it.
    for (std::string_view f : {Field::is_starred, Field::reminder_at, Field::reminder_tz, Field::reminder_on})
      task.fields.erase(f);
    // Copied before the task is moved into the change set, because the personal row still needs
    // the id.
    const std::string task_id = task.id;
    record_change(changes, std::nullopt, std::move(task));
    // A reminder counts only with both its flag and its text. A text with the flag off is dropped
    // here, and without a star no personal row is written at all; the personal branch below keeps
    // that text and stores the flag as false.
    const bool reminder = fields.reminder_on && fields.reminder_at;
    if (fields.is_starred || reminder)
      return write_task_personal_row(ctx, changes, task_id, fields.is_starred ? StarChange::SetTrue : StarChange::Keep,
                                     reminder ? fields.reminder_at : std::nullopt);
    return Ok{};
  }
  task.fields.set(Field::is_starred, json::Value(fields.is_starred));
  task.fields.set(Field::reminder_at, fields.reminder_at ? json::Value(*fields.reminder_at) : json::Value());
  task.fields.set(Field::reminder_on, json::Value(fields.reminder_on));
  record_change(changes, std::nullopt, std::move(task));
  return Ok{};
}

Status write_task_personal_row(DomainCtx& ctx, ChangeSet& changes, std::string_view task_id, StarChange star,
                               std::optional<std::string> reminder) {
  BX_LET(std::optional<Row> found, load_task_personal_row(ctx, changes, task_id));
  std::optional<Row> before;
  Row after;
  if (!found) {
    after.kind = EntityKind::TaskPersonal;
    after.id = ctx.ids().new_entity_id();
    after.fields.set(Field::task_id, json::Value(task_id));
  } else {
    // The row found may be the command's own unsaved version, so the before image is read again
    // from the store. It stays empty when this command created the row, while `after` builds on
    // the found version and keeps its earlier changes.
    BX_LET(before, from_store(store::select_row_by_id(ctx.conn(), EntityKind::TaskPersonal, found->id)));
    after = std::move(*found);
  }
  if (star != StarChange::Keep) after.fields.set(Field::is_starred, json::Value(star == StarChange::SetTrue));
  if (reminder) {
    after.fields.set(Field::reminder_at, reminder->empty() ? json::Value() : json::Value(*reminder));
    after.fields.set(Field::reminder_on, json::Value(!reminder->empty()));
  }
  record_change(changes, std::move(before), std::move(after));
  return Ok{};
}

}  // namespace bx::domain
