// The wakes service: reminders, the Today widget, the badge, the daily due
// summary and the one wake time of each reply. What was last handed to the
// host is kept, so that unchanged values are not sent again.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "protocol/outcome/effect.h"
#include "wakes/task_watch.h"
#include "wakes/today_watch.h"

namespace bx::changes {
struct Scope;
}

namespace bx::wakes {

using Status = Result<void, DomainError>;

// The wake times the other services ask for, gathered by the pump.
struct WakeAsks {
  std::optional<int64_t> import_poll;     // the import poll's deadline, unless the poll fired
  std::optional<int64_t> transfer_retry;  // the earliest retry of a failed transfer
  std::optional<int64_t> sync_due;        // when a sync should run for held changes
  std::optional<int64_t> join_deadline;   // when a pending share-link join gives up
};

// Whether the badge's setting counts the open tasks due by today beside
// today's plan ("overdue_today"); a failing read counts as no.
bool badge_counts_due_tasks(store::Connection& c);

// Where a wake time comes from, besides the reminders and the local midnight.
enum class WakeSource : uint8_t { SyncWake, ImportPoll, DueSummary, TransferRetry, SyncDue, JoinDeadline };
inline constexpr size_t kWakeSources = 6;

struct WakePlan {
  std::optional<int64_t> planned_sync_wake;  // the last wake_at another step queued
  std::optional<int64_t> last_wake_at;       // the last wake_at sent
  std::optional<std::vector<Reminder>> reminders_sent;
  std::optional<TodayViewText> widget_sent;
  std::optional<uint32_t> badge_sent;
  std::optional<uint32_t> reminder_cap = 60;
  // Today's due summary, from the wake that marked the day as sent until a
  // reply carries it: a request that fails after the marking loses its
  // effects, and the next wake shows the summary again.
  std::optional<DueSummary> summary_undelivered;
  // By WakeSource: the time was at or before now when a wake's work had run,
  // and is not asked for again until it moves past now or goes away, so
  // that work which cannot go on does not wake the engine over and over.
  std::array<bool, kWakeSources> spent{};
  // The reminders and due days of the tasks, and today's plan with the
  // badge's setting; the engine shows them each committed change set.
  TaskWatch tasks;
  TodayWatch today;

  // Plans reminders, the widget snapshot and the badge, sending each when it
  // changed since it was last sent. Reminders and the badge's due tasks come
  // from the task watch, the widget and the badge's planned tasks from
  // today's plan as the today watch keeps it (a plan unchanged since the
  // widget was last sent is not even compared). What is sent counts as sent
  // once the pump completes (plan_wake), so that a reply lost to a failing
  // later step is sent again.
  Status schedule_notifications(changes::Scope& s, bool changed);
  // Queues at most one wake_at, always the last effect: the earliest of the
  // next local midnight, the next reminder, the due summary, the asks and
  // the sync wake a step of this request queued (folded out of the outcome
  // and remembered as planned_sync_wake until the wake command finds it
  // due). Sent only when it moved, or when a step queued one.
  void plan_wake(changes::Scope& s, const WakeAsks& asks);
  // The daily due summary, run by the wake command.
  Status due_summary(changes::Scope& s);
  // The wake command, once the clock has reached the wake time last sent:
  // the host's timer went off, so it holds no wake time until one is sent
  // again, even an unchanged one (also when the command fails and its reply
  // is lost). A wake before that time leaves the timer as it is.
  void timer_fired(int64_t now) {
    if (last_wake_at && *last_wake_at <= now) last_wake_at.reset();
  }

  // The commands the route table gives the wakes service: a change of the
  // notification permission drops the reminders sent, so that the pump
  // plans them afresh.
#define BX_OWNED_Wakes(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  // What this pump sent, not yet known to have reached the host.
  struct Staged {
    std::optional<std::vector<Reminder>> reminders;
    std::optional<TodayViewText> widget;
    std::optional<uint64_t> widget_generation;  // of the plan compared
    std::optional<uint32_t> badge;
  };
  Staged staged_;
  bool unconfirmed_ = false;  // planned in a pump that has not completed
  // The generation of the plan that widget_sent was found to show.
  std::optional<uint64_t> widget_generation_;

  std::optional<int64_t> summary_wake(changes::Scope& s) const;
};

}  // namespace bx::wakes
