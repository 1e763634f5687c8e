// Lists of tasks.
#pragma once

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"

namespace bx::domain {

// A user list at the end of the user lists and of the home order.
Status add_list(DomainCtx& ctx, const cmd::AddList& c, DomainOutcome& outcome);

}  // namespace bx::domain
