#include "wakes/wake_plan.h"

#include "changes/scope.h"

namespace bx::wakes {

Status WakePlan::schedule_notifications(changes::Scope&, bool) { return Ok{}; }
void WakePlan::plan_wake(changes::Scope& s, std::span<const std::optional<int64_t>> deadlines) {
  std::vector<Effect>& effects = s.outcome.effects;
  std::optional<int64_t> queued;
  for (auto it = effects.rbegin(); it != effects.rend() && !queued; ++it)
    if (const auto* w = std::get_if<effect::WakeAt>(&*it)) queued = w->at;
  if (queued) {
    std::erase_if(effects, [](const Effect& e) { return std::holds_alternative<effect::WakeAt>(e); });
    planned_sync_wake = queued;
  }
  std::optional<int64_t> at = planned_sync_wake;
  for (const std::optional<int64_t>& d : deadlines)
    if (d && (!at || *d < *at)) at = d;
  if (!at || (!queued && at == last_wake_at)) return;
  effects.push_back(effect::WakeAt{*at});
  last_wake_at = at;
}
Status WakePlan::due_summary(changes::Scope&) { return Ok{}; }

Status WakePlan::handle(changes::Scope& s, const cmd::PermissionChanged&) {
  reminders_sent.reset();
  s.outcome.replan_reminders = true;
  return Ok{};
}

}  // namespace bx::wakes
