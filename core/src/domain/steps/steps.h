// Steps: the checklist of a task. A step has a title, a done mark and a
// place among its task's steps; it has no dates and no personal fields.
// Changing a step changes its task's shared content, so viewers of a shared
// list are refused. The handlers are the `handle` overloads of
// domain/handlers.h: add_step puts a step at the end of the task's
// checklist, keeping a blank title as the empty text; delete_step removes
// the step outright (a step has no undo of its own); promote_step turns it
// into a task of the parent's list right after the parent, refusing a step
// whose title is blank as a blank new task is refused.
#pragma once

#include <string>
#include <string_view>

#include "domain/context.h"
#include "domain/handlers.h"
#include "domain/outcome.h"
#include "domain/try.h"
#include "store/row.h"

namespace bx::domain {

// The live step, refused to a viewer of its task's shared list; a step that
// cannot be loaded is NotFound "That step was deleted.".
DomainResult<store::Row> load_editable_step(DomainCtx& ctx, std::string_view step_id);
// The `list_id` of the step's task (empty when it has none).
DomainResult<std::string> step_task_list_id(DomainCtx& ctx, const store::Row& step);
// Marks the view of the step's task.
void mark_step_task_changed(DomainOutcome& outcome, const store::Row& step);

}  // namespace bx::domain
