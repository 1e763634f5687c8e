// Steps: the checklist of a task.
#pragma once

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"

namespace bx::domain {

// A step at the end of the task's checklist; a blank title is kept as the
// empty text.
Status add_step(DomainCtx& ctx, const cmd::AddStep& c, DomainOutcome& outcome);

}  // namespace bx::domain
