// Steps: adding, done, rename, delete, move within the task, promote to a task.
#include "domain/steps/steps.h"

#include "command/command.h"
#include "domain/access.h"
#include "domain/rows.h"
#include "domain/tasks/tasks.h"
#include "domain/text.h"
#include "hlc/iso_time.h"
#include "store/rows.h"

namespace bx::domain {

namespace {

using store::EntityKind;
using store::Row;

// Both rows come from one load, so a handler that also needs the parent's list or id does not read
// the task again.
struct EditableStep {
  Row step;
  Row task;  // its live task, which the user may edit
};

// Whatever keeps the step from loading gives the same message. An error about the parent task
// passes through unchanged, so a viewer of a shared list gets the read-only refusal instead.
DomainResult<EditableStep> load_step_with_task(DomainCtx& ctx, std::string_view step_id) {
  auto step = load_row_by_id(ctx, EntityKind::Step, step_id);
  if (!step) return err(DomainError::not_found("That step was deleted."));
  BX_LET(Row task, load_editable_task(ctx, store::json_str(*step, Field::task_id).value_or("")));
  return EditableStep{std::move(*step), std::move(task)};
}

}  // namespace

DomainResult<Row> load_editable_step(DomainCtx& ctx, std::string_view step_id) {
  BX_LET(EditableStep loaded, load_step_with_task(ctx, step_id));
  return std::move(loaded.step);
}

// Loads the task without the edit check, so this also answers for a task the user may only view.
DomainResult<std::string> step_task_list_id(DomainCtx& ctx, const Row& step) {
  BX_LET(const Row task, load_row_by_id(ctx, EntityKind::Task, store::json_str(step, Field::task_id).value_or("")));
  return list_of(task);
}

void mark_step_task_changed(DomainOutcome& outcome, const Row& step) {
  outcome.mark(ViewKind::Task, store::json_str(step, Field::task_id).value_or(""));
}

// The edit check on the parent comes first, so a refused user leaves the outcome empty. The new
// row's id is what record_new_row returns.
Status handle(DomainCtx& ctx, const cmd::AddStep& c, DomainOutcome& outcome) {
  BX_LET(const Row task, load_editable_task(ctx, c.task_id));
  BX_LET(std::string position, position_at_edge(ctx, outcome.changes, EntityKind::Step, ParentColumn::TaskId, task.id, false));
  outcome.created = record_new_row(ctx, outcome.changes, EntityKind::Step,
                                   {{Field::task_id, json::Value(task.id)},
                                    {Field::title, json::Value(trimmed(c.title))},
                                    {Field::is_done, json::Value(false)},
                                    {Field::position, json::Value(std::move(position))}});
  outcome.mark(ViewKind::Task, c.task_id);
  return Ok{};
}

// The old and new values are not compared: setting a done step to done still records a change.
Status handle(DomainCtx& ctx, const cmd::SetStepDone& c, DomainOutcome& outcome) {
  BX_LET(const EditableStep s, load_step_with_task(ctx, c.step_id));
  // Both images start from the same loaded row, so is_done is the only field that differs between
  // them.
  Row after = clone_row_base(s.step);
  after.fields.set(Field::is_done, json::Value(c.done));
  record_change(outcome.changes, clone_row_base(s.step), std::move(after));
  mark_step_task_changed(outcome, s.step);
  outcome.mark(ViewKind::List, list_of(s.task));
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::RenameStep& c, DomainOutcome& outcome) {
  BX_LET(const Row step, load_editable_step(ctx, c.step_id));
  // A blank title returns here, before a view is marked. The step was loaded above, so for a
  // deleted step "not found" wins over the title error.
  BX_TRY(record_renamed(outcome.changes, step, c.title, "A step needs a title."));
  mark_step_task_changed(outcome, step);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::DeleteStep& c, DomainOutcome& outcome) {
  BX_LET(const EditableStep s, load_step_with_task(ctx, c.step_id));
  mark_step_task_changed(outcome, s.step);
  outcome.mark(ViewKind::List, list_of(s.task));
  // No after-image means the row is removed.
  record_change(outcome.changes, clone_row_base(s.step), std::nullopt);
  return Ok{};
}

Status handle(DomainCtx& ctx, const cmd::MoveStep& c, DomainOutcome& outcome) {
  BX_LET(const Row step, load_editable_step(ctx, c.step_id));
  BX_LET(std::vector<Sibling> siblings, load_child_positions(ctx, EntityKind::Step, ParentColumn::TaskId,
                                                             store::json_str(step, Field::task_id).value_or("")));
  // The step must not count as its own neighbour. With s1, s2, s3 and s1 moving before s3, the
  // place is sought between s2 and s3. A step told to go before itself is no longer found and goes
  // last, as does one given a step of another task.
  std::erase_if(siblings, [&](const Sibling& s) { return s.id == step.id; });
  BX_LET(std::string position, position_before_row(ctx, siblings, c.before_id, move_rows(ctx, outcome.changes, EntityKind::Step)));
  record_change(outcome.changes, clone_row_base(step), payload_with_position(step, std::move(position)));
  mark_step_task_changed(outcome, step);
  return Ok{};
}

// Creates the task and removes the step in one outcome. The new task takes over the title and the
// done mark; its personal fields start at their defaults.
Status handle(DomainCtx& ctx, const cmd::PromoteStep& c, DomainOutcome& outcome) {
  BX_LET(const EditableStep s, load_step_with_task(ctx, c.step_id));
  std::string title = store::json_str(s.step, Field::title).value_or("");
  // Trimming serves only this test; the title goes on to the new task as it is stored.
  if (trimmed(title).empty()) return err(DomainError::invalid("empty title"));
  const std::string list = list_of(s.task);

  // Right after the parent: before the task that follows it, if any.
  BX_LET(const std::vector<Sibling> tasks, load_child_positions(ctx, EntityKind::Task, ParentColumn::ListId, list));
  // Stays empty when the parent is the last task, which puts the new one at the end. With tasks
  // t1, t2, promoting a step of t1 gives t2 here, and a step of t2 gives nothing. The view points
  // into `tasks`, which must outlive it.
  std::optional<std::string_view> next;
  for (size_t i = 0; i < tasks.size(); ++i)
    if (tasks[i].id == s.task.id) {
      if (i + 1 < tasks.size()) next = tasks[i + 1].id;
      break;
    }
  BX_LET(std::string position, position_before_row(ctx, tasks, next, move_rows(ctx, outcome.changes, EntityKind::Task)));

  const bool done = store::json_bool(s.step, Field::is_done);
  Row task = new_task_row(ctx.ids().new_entity_id(), list, std::move(title), std::move(position), ctx.clock.now);
  task.fields.set(Field::is_done, json::Value(done));
  // A step keeps no time of completion, so a done one counts as completed now; an open one gets
  // null.
  task.fields.set(Field::completed_at, done ? json::Value(hlc::format_iso_time_ms(ctx.clock.now)) : json::Value());
  // Taken before `task` is moved away on the next line, as `created` needs it at the end.
  const std::string id = task.id;
  BX_TRY(write_personal_fields(ctx, outcome.changes, std::move(task), PersonalFields{}));
  outcome.mark(ViewKind::Task, s.task.id);
  record_change(outcome.changes, clone_row_base(s.step), std::nullopt);
  outcome.mark(ViewKind::List, list);
  outcome.created = id;
  return Ok{};
}

}  // namespace bx::domain
