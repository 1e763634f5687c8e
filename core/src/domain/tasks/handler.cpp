/*
 * Routes a command to the domain function for its kind and passes along the outcome that function
 * fills. The functions report a plain status, which is turned here into a handler result: an
 * error, or Done. Kinds without a case are answered with NotMine and leave the outcome untouched.
 */
#include "domain/lists/lists.h"
#include "domain/steps/steps.h"
#include "domain/tasks/tasks.h"

namespace bx::domain {

HandlerResult handle_task_command(DomainCtx& ctx, const Command& command, DomainOutcome& outcome) {
  Status s;
  switch (command.kind()) {
    case CommandKind::AddTask: s = add_task(ctx, command.as<cmd::AddTask>(), outcome); break;
    case CommandKind::EditTask: s = edit_task(ctx, command.as<cmd::EditTask>(), outcome); break;
    case CommandKind::CompleteTask: s = complete_task(ctx, command.as<cmd::CompleteTask>(), outcome); break;
    case CommandKind::SetToday: s = set_today(ctx, command.as<cmd::SetToday>(), outcome); break;
    case CommandKind::MoveTask: s = move_task(ctx, command.as<cmd::MoveTask>(), outcome); break;
    case CommandKind::DeleteTask: s = delete_task(ctx, command.as<cmd::DeleteTask>(), outcome); break;
    case CommandKind::AddStep: s = add_step(ctx, command.as<cmd::AddStep>(), outcome); break;
    case CommandKind::AddList: s = add_list(ctx, command.as<cmd::AddList>(), outcome); break;
    // Returns before the status check, since no function has set `s` on this path.
    default: return Handled::NotMine;
  }
  if (!s) return err(std::move(s).error());
  return Handled::Done;
}

}  // namespace bx::domain
