/*
 * Turns link and note-conflict commands into recorded changes on a DomainOutcome; the handlers
 * write no rows themselves. They first load what the command names, then check that the owning
 * task may be edited, and then record a before and after image and mark the task's view. A failing
 * step returns its error at once through BX_LET or BX_TRY.
 */
#include "domain/links/links.h"

#include "command/command.h"
#include "domain/access.h"
#include "domain/rows.h"
#include "domain/text.h"
#include "store/link_url.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// A link row without a task id yields the empty text, which the task lookup then has to refuse.
std::string task_of(const Row& link) { return store::json_str(link, Field::task_id).value_or(""); }

}  // namespace

// The trimmed text is what gets checked and returned, with its letter case as typed.
DomainResult<std::string> check_link_url(std::string_view url) {
  std::string address = trimmed(url);
  if (!store::is_link_url(address)) return err(DomainError::invalid("Only http and https links can be added."));
  return address;
}

// Whatever kept the row from loading, the caller sees this one message.
DomainResult<Row> load_link(DomainCtx& ctx, std::string_view link_id) {
  auto link = load_row_by_id(ctx, EntityKind::Link, link_id);
  if (!link) return err(DomainError::not_found("That link was removed."));
  return std::move(*link);
}

Status handle(DomainCtx& ctx, const cmd::AddLink& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  BX_LET(std::string url, check_link_url(c.url));
  BX_LET(const std::vector<Sibling> links, load_child_positions(ctx, EntityKind::Link, ParentColumn::TaskId, task.id));
  // No row to stand before means the end of the task's links.
  BX_LET(std::string position, position_before_row(ctx, links, std::nullopt, move_rows(ctx, outcome.changes, EntityKind::Link)));
  outcome.created = record_new_row(ctx, outcome.changes, EntityKind::Link,
                                   {{Field::task_id, json::Value(c.task_id)},
                                    {Field::url, json::Value(std::move(url))},
                                    {Field::title, json::Value(trimmed(c.title))},
                                    {Field::position, json::Value(std::move(position))}});
  outcome.mark(ViewKind::Task, c.task_id);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::EditLink& c, DomainOutcome& outcome) {
  BX_LET(const Row link, load_link(ctx, c.link_id));
  // Finding the link is not enough: its task may be deleted, or sit in a shared list this user can
  // just view.
  BX_TRY(load_editable_task(ctx, task_of(link)));
  Row after = clone_row_base(link);
  // An absent field keeps its stored value, while a title that is present but blank is stored as
  // empty text. A refused address returns before anything is marked or recorded.
  if (c.url) {
    BX_LET(std::string url, check_link_url(*c.url));
    after.fields.set(Field::url, json::Value(std::move(url)));
  }
  if (c.title) after.fields.set(Field::title, json::Value(trimmed(*c.title)));
  outcome.mark(ViewKind::Task, task_of(link));
  record_change(outcome.changes, clone_row_base(link), std::move(after));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DeleteLink& c, DomainOutcome& outcome) {
  BX_LET(const Row link, load_link(ctx, c.link_id));
  BX_TRY(load_editable_task(ctx, task_of(link)));
  outcome.mark(ViewKind::Task, task_of(link));
  // No after image: the row is removed outright instead of getting a deletion time.
  record_change(outcome.changes, clone_row_base(link), std::nullopt);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::ResolveNoteConflict& c, DomainOutcome& outcome) {
  BX_LET(const std::optional<NoteConflict> conflict, load_open_note_conflict(ctx, c.conflict_id));
  if (!conflict) return err(DomainError::not_found("That note was already resolved."));
  if (conflict->entity == "task") {
    BX_TRY(load_editable_task(ctx, conflict->entity_id));
    // Keeping the current note records no row change. Restoring writes the losing text into the
    // task, or an empty note if the conflict holds none.
    if (c.restore)
      if (auto task = load_row_by_id(ctx, EntityKind::Task, conflict->entity_id))
        record_change(outcome.changes, clone_row_base(*task), payload_with_note(*task, conflict->loser.value_or("")));
  }
  // Two separate effects: this statement closes the conflict in the local store, and the operation
  // below reports it without carrying fields.
  outcome.statements.push_back(mark_note_conflict_resolved(c.conflict_id));
  store::OpChange resolved;
  resolved.entity = "note_conflict";
  resolved.entity_id = c.conflict_id;
  resolved.kind = store::OpKind::Resolve;
  outcome.op_changes.push_back(std::move(resolved));
  outcome.mark(ViewKind::Task, conflict->entity_id);
  outcome.mark(ViewKind::Sync);
  return Ok{};
}

}  // namespace bx::domain
