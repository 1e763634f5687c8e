// Steps: the checklist of a task. A step has a title, a done mark and a
// place among its task's steps; it has no dates and no personal fields.
// Changing a step changes its task's shared content, so viewers of a shared
// list are refused.
#pragma once

#include <string>
#include <string_view>

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// set_step_done, rename_step, delete_step, move_step, promote_step.
HandlerResult handle_step_command(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

// A step at the end of the task's checklist; a blank title is kept as the
// empty text.
Status add_step(DomainCtx& ctx, const cmd::AddStep& c, DomainOutcome& outcome);

Status set_step_done(DomainCtx& ctx, const cmd::SetStepDone& c, DomainOutcome& outcome);
Status rename_step(DomainCtx& ctx, const cmd::RenameStep& c, DomainOutcome& outcome);
// Removes the step outright: a step has no undo of its own.
Status delete_step(DomainCtx& ctx, const cmd::DeleteStep& c, DomainOutcome& outcome);
Status move_step(DomainCtx& ctx, const cmd::MoveStep& c, DomainOutcome& outcome);
// Turns the step into a task of the parent's list, right after the parent,
// with the step's title and done state; the step is removed. A step whose
// title is blank is refused, as a blank new task is.
Status promote_step(DomainCtx& ctx, const cmd::PromoteStep& c, DomainOutcome& outcome);

// The live step, refused to a viewer of its task's shared list; a step that
// cannot be loaded is NotFound "That step was deleted.".
DomainResult<store::Row> load_editable_step(DomainCtx& ctx, std::string_view step_id);
// The `list_id` of the step's task (empty when it has none).
DomainResult<std::string> step_task_list_id(DomainCtx& ctx, const store::Row& step);
// Marks the view of the step's task.
void mark_step_task_changed(DomainOutcome& outcome, const store::Row& step);

}  // namespace bx::domain
