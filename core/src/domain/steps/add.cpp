/*
 * Adds a step at the end of a task's checklist, loading the task with its edit check first so that
 * a refusal returns before a change is recorded.
 */
#include "command/command.h"
#include "domain/access.h"
#include "domain/rows.h"
#include "domain/steps/steps.h"
#include "domain/text.h"

namespace bx::domain {

Status handle(DomainCtx& ctx, const cmd::AddStep& c, DomainOutcome& outcome) {
  BX_LET(const store::Row task, load_editable_task(ctx, c.task_id));
  BX_LET(std::string position, position_at_edge(ctx, store::EntityKind::Step, ParentColumn::TaskId, task.id, false));
  store::Row step;
  step.kind = store::EntityKind::Step;
  step.id = ctx.ids().new_entity_id();
  step.fields = {{"task_id", json::Value(task.id)},
                 {"title", json::Value(trimmed(c.title))},
                 {"is_done", json::Value(false)},
                 {"position", json::Value(std::move(position))}};
  // Copied out here because the next line moves `step` into the change.
  outcome.created = step.id;
  record_change(outcome.changes, std::nullopt, std::move(step));
  outcome.mark(ViewKind::Task, c.task_id);
  return Ok{};
}

}  // namespace bx::domain
