/*
 * Adds and deletes attachment rows along two paths. add_attachment_row builds its own context,
 * commits and returns the receipt, while the delete handler only records a tombstone for its
 * caller to write. Both use load_editable_task, so a viewer of the task's shared list is refused
 * before any change is recorded.
 */
#include "domain/attachments/attachments.h"

#include "command/command.h"
#include "domain/access.h"
#include "domain/commit.h"
#include "domain/handlers.h"
#include "domain/rows.h"
#include "hlc/iso_time.h"
#include "store/attachment.h"
#include "store/rows.h"

namespace bx::domain {

DomainResult<AppliedCommand> add_attachment_row(store::StoreState& store, const CommandClock& clock,
                                                std::string_view task_id, std::string_view name,
                                                std::string_view mime, const AttachmentBlob& blob,
                                                std::string_view request_id) {
  DomainCtx ctx(store, clock);
  BX_TRY(load_editable_task(ctx, task_id));
  Row row;
  row.kind = EntityKind::Attachment;
  row.id = ctx.ids().new_entity_id();
  row.fields.set(Field::task_id, json::Value(task_id));
  row.fields.set(Field::name, json::Value(store::clean_attachment_name(name)));
  row.fields.set(Field::content_type, json::Value(store::clean_content_type(mime)));
  row.fields.set(Field::sha256, json::Value(blob.sha256));
  row.fields.set(Field::size, json::Value(uint64_t(blob.size)));
  row.fields.set(Field::created_at, json::Value(hlc::format_iso_time_ms(clock.now)));
  row.local.set(Field::state, json::Value(store::attachment_state_name(store::AttachmentState::Local)));
  DomainOutcome outcome;
  // The id is copied out before the row is moved into the change set.
  outcome.created = row.id;
  record_change(outcome.changes, std::nullopt, std::move(row));
  BX_TRY(commit_changes(ctx, outcome, request_id, clock.now));
  AppliedCommand applied;
  // Taken only after the commit, which still reads the outcome's changes and created id.
  applied.changes = std::move(outcome.changes).take();
  applied.created = std::move(outcome.created);
  applied.streams = ctx.streams_read();
  return applied;
}

Status handle(DomainCtx& ctx, const cmd::DeleteAttachment& c, DomainOutcome& outcome) {
  BX_LET(const std::optional<Row> row, from_store(store::select_row_by_id(ctx.conn(), EntityKind::Attachment, c.id)));
  if (!row) return err(DomainError::not_found("attachment:" + c.id));
  // Deleting twice succeeds and records nothing. This comes before the task is loaded, so it holds
  // even when the task is gone or no longer editable.
  if (row->deleted_at) return Ok{};
  BX_TRY(load_editable_task(ctx, store::json_str(*row, Field::task_id).value_or("")));
  Row after = clone_row_base(*row);
  after.deleted_at = hlc::format_iso_time_ms(ctx.clock.now);
  record_change(outcome.changes, clone_row_base(*row), std::move(after));
  return Ok{};
}

}  // namespace bx::domain
