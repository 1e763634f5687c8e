// The wakes service: reminders, the Today widget, the badge, the daily due
// summary and the one wake time of each reply. What was last handed to the
// host is kept, so that unchanged values are not sent again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "protocol/outcome/effect.h"

namespace bx::changes {
struct Scope;
}

namespace bx::wakes {

using Status = Result<void, DomainError>;

struct WakePlan {
  std::optional<int64_t> planned_sync_wake;
  std::optional<int64_t> last_wake_at;
  std::optional<std::vector<Reminder>> reminders_sent;
  std::optional<TodayView> widget_sent;
  std::optional<uint32_t> badge_sent;
  std::optional<uint32_t> reminder_cap = 60;

  // Plans reminders, the widget snapshot and the badge, sending each when it
  // changed since it was last sent.
  Status schedule_notifications(changes::Scope& s, bool changed);
  // Queues at most one wake_at, always the last effect: the earliest of the
  // deadlines the services hand in and the sync wake a step of this request
  // queued (folded out of the outcome and remembered as planned_sync_wake
  // until the wake command finds it due). Sent only when it moved, or when
  // a step queued one. Reminders, the due summary and the next local
  // midnight are not planned yet.
  void plan_wake(changes::Scope& s, std::span<const std::optional<int64_t>> deadlines);
  // The daily due summary, run by the wake command.
  Status due_summary(changes::Scope& s);

  // The commands the route table gives the wakes service: a change of the
  // notification permission drops the reminders sent, so that the pump
  // plans them afresh.
#define BX_OWNED_Wakes(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::wakes
