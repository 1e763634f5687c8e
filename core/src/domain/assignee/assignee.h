// Who a task of a shared list is assigned to, and which changes of a list
// the user wants to be told about. The assignee is a member the server
// knows; a cached viewer cannot be one, while an id the cache does not know
// is left for the server to judge. The notification mode is each member's
// own, viewers included.
#pragma once

#include "command/command.h"
#include "domain/context.h"
#include "domain/outcome.h"
#include "domain/try.h"

namespace bx::domain {

// set_task_assignee, set_list_notification_mode.
HandlerResult handle_assignee_command(DomainCtx& ctx, const Command& command, DomainOutcome& outcome);

// A blank or absent assignee unassigns the task.
Status set_task_assignee(DomainCtx& ctx, const cmd::SetTaskAssignee& c, DomainOutcome& outcome);
// The list's one preference row, whose id is the list's id.
Status set_list_notification_mode(DomainCtx& ctx, const cmd::SetListNotificationMode& c, DomainOutcome& outcome);

}  // namespace bx::domain
