#include "wakes/wake_plan.h"

namespace bx::wakes {

Status WakePlan::schedule_notifications(changes::Scope&, bool) { return Ok{}; }
void WakePlan::plan_wake(changes::Scope&) {}
Status WakePlan::due_summary(changes::Scope&) { return Ok{}; }

}  // namespace bx::wakes
