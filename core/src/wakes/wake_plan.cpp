#include "wakes/wake_plan.h"

#include "changes/scope.h"

namespace bx::wakes {

Status WakePlan::schedule_notifications(changes::Scope&, bool) { return Ok{}; }
void WakePlan::plan_wake(changes::Scope&) {}
Status WakePlan::due_summary(changes::Scope&) { return Ok{}; }

Status WakePlan::handle(changes::Scope& s, const cmd::PermissionChanged&) {
  reminders_sent.reset();
  s.outcome.replan_reminders = true;
  return Ok{};
}

}  // namespace bx::wakes
