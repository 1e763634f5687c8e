/*
 * Runs the host's clock, wake and notification commands against the engine's services. The clock
 * command sets the time that the other two read, so a wake or a tap is judged by the last time the
 * engine was given. A failing step returns at once and the steps after it do not run.
 */
#include "engine/host_events.h"

#include "base/checked.h"
#include "command/command.h"
#include "engine/dated_command.h"
#include "engine/engine.h"
#include "hlc/iso_time.h"

namespace bx::engine {

using Status = Result<void, DomainError>;
using sync::SyncReason;

Status handle(Engine& e, changes::Scope& s, const cmd::Clock& c) {
  // Read before the clock is overwritten, because the day change is found by comparing it with the
  // new clock at the end.
  const std::string before = changes::local_today(e.clock);
  e.clock.now_ms = c.now;
  e.clock.locale = c.locale;
  e.clock.utc_offset_min = c.utc_offset_min;
  e.clock.zone_transitions.clear();
  for (const ZoneTransition& t : c.transitions)
    if (t.at > c.now) e.clock.zone_transitions.push_back(t);
  {
    auto guard = e.store->lock();
    guard.ids().now_ms = c.now;
    guard->tz = c.tz;
  }
  BX_TRY(e.transfers.sweep_blobs_once(s));
  changes::mark_day_change(before, e.clock, s.outcome);
  return Ok{};
}

Status handle(Engine& e, changes::Scope& s, const cmd::Wake&) {
  e.wake.timer_fired(e.clock.now_ms);
  BX_TRY(e.transfers.sweep_blobs(s));
  s.outcome.replan_reminders = true;
  BX_TRY(e.wake.due_summary(s));
  if (e.wake.planned_sync_wake) {
    // A planned time that has come is used up here; one still ahead stays planned, though
    // sync_on_wake runs in both cases.
    if (*e.wake.planned_sync_wake <= e.clock.now_ms) e.wake.planned_sync_wake.reset();
    BX_TRY(e.sync.sync_on_wake(s));
  }
  if (auto due = e.sync.next_sync_due(s, e.clock.now_ms); due && *due <= e.clock.now_ms)
    BX_TRY(e.sync.kick_sync(s, SyncReason::Wake));
  BX_TRY(e.import_poll.run_import_poll_timer(s));
  s.outcome.woke = true;
  return Ok{};
}

Status handle(Engine& e, changes::Scope& s, const cmd::NotificationAction& c) {
  // The time keeps two taps on the same task apart, as long as they fall on different engine
  // milliseconds.
  const std::string at = std::to_string(e.clock.now_ms);
  if (c.action == "complete") {
    cmd::CompleteTask complete{"notification:" + c.task_id + ":" + at, c.task_id, true};
    return run_dated_command(e, s, complete, complete.request_id);
  }
  if (c.action == "snooze") {
    cmd::EditTask edit{"notification:" + c.task_id + ":" + at + ":snooze", c.task_id, {}};
    // Ten minutes from the engine's clock: a tap at 12:00 sets the reminder to 12:10.
    edit.patch.reminder_at = hlc::format_iso_time_ms(sat_add(e.clock.now_ms, 600000));
    return run_dated_command(e, s, edit, edit.request_id);
  }
  return Ok{};
}

}  // namespace bx::engine
