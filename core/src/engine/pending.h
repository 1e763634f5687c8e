// Commands whose subsystems have not landed yet: refused with "storage not
// ready" rather than answered as done.
#pragma once

#include "base/error.h"
#include "base/result.h"
#include "command/command.h"

namespace bx::engine::pending {

// The command groups handled by subsystems that have not landed: each claims
// its own commands and refuses them.
Result<bool, DomainError> handle_group_command(const Command& c);

// The data commands of domain areas not built yet (lists and groups, steps
// after adding, links and note conflicts, task fields, attachments,
// duplication, assignees, batches): refused rather than answered as done.
bool domain_area_pending(CommandKind kind);

}  // namespace bx::engine::pending
