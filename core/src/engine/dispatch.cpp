#include "engine/dispatch.h"

#include "base/checked.h"
#include "engine/pending.h"
#include "engine/pump.h"
#include "hlc/iso_time.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;
using sync::SyncReason;

// A new local day makes every date-dependent view stale.
void mark_day_change(const std::string& before, const Clock& c, changes::OutcomeBuilder& o) {
  if (changes::local_today(c) == before) return;
  changes::push_changed_view(o, ViewKey::of(ViewKind::Today));
  changes::push_changed_views(o, changes::date_views());
}

void set_store_now(Engine& e, int64_t now) {
  auto guard = e.store->lock();
  guard.ids().now_ms = now;
}

Status clock_command(Engine& e, cmd::Clock c, changes::Scope& s) {
  const std::string before = changes::local_today(e.clock);
  e.clock.now_ms = c.now;
  e.clock.locale = std::move(c.locale);
  e.clock.utc_offset_min = c.utc_offset_min;
  e.clock.zone_transitions.clear();
  for (const ZoneTransition& t : c.transitions)
    if (t.at > c.now) e.clock.zone_transitions.push_back(t);
  {
    auto guard = e.store->lock();
    guard.ids().now_ms = c.now;
    guard->tz = std::move(c.tz);
  }
  BX_TRY(e.transfers.sweep_blobs_once(s));
  mark_day_change(before, e.clock, s.outcome);
  return Ok{};
}

Status wake_command(Engine& e, changes::Scope& s) {
  BX_TRY(e.transfers.sweep_blobs(s));
  s.outcome.replan_reminders = true;
  BX_TRY(e.wake.due_summary(s));
  if (e.wake.planned_sync_wake) {
    if (*e.wake.planned_sync_wake <= e.clock.now_ms) e.wake.planned_sync_wake.reset();
    BX_TRY(e.sync.sync_on_wake(s));
  }
  if (auto due = e.sync.next_sync_due(s); due && *due <= e.clock.now_ms)
    BX_TRY(e.sync.kick_sync(s, SyncReason::Wake));
  return e.import_poll.run_import_poll_timer(s);
}

Status notification_action(Engine& e, const cmd::NotificationAction& c, changes::Scope& s) {
  const std::string at = std::to_string(e.clock.now_ms);
  if (c.action == "complete") {
    cmd::CompleteTask complete{"notification:" + c.task_id + ":" + at, c.task_id, true};
    return run_dated_command(e, complete, complete.request_id, s.outcome);
  }
  if (c.action == "snooze") {
    cmd::EditTask edit{"notification:" + c.task_id + ":" + at + ":snooze", c.task_id, {}};
    edit.patch.reminder_at = hlc::format_iso_time_ms(sat_add(e.clock.now_ms, 600000));
    return run_dated_command(e, edit, edit.request_id, s.outcome);
  }
  return Ok{};
}

Status run_command(Engine& e, Command command, changes::Scope& s) {
  using K = CommandKind;
  changes::OutcomeBuilder& o = s.outcome;
  switch (command.kind()) {
    case K::Clock:
      return clock_command(e, std::move(command.as<cmd::Clock>()), s);
    case K::AddTask: case K::EditTask: case K::CompleteTask: case K::SetToday: case K::MoveTask:
    case K::DeleteTask: case K::AddStep: case K::AddList: case K::SetSetting:
      return run_dated_command(e, command, *command_request_id(command), o);
    case K::Foreground:
      e.sync.in_foreground = true;
      BX_TRY(e.sync.kick_sync(s, SyncReason::Foreground));
      return e.sync.build_poke_request(s);
    case K::Background:
      e.sync.in_foreground = false;
      e.sync.cancel_poke(s);
      return Ok{};
    case K::SyncNow:
      return e.sync.kick_sync(s, SyncReason::Explicit);
    case K::PushWake:
      return e.sync.kick_sync(s, SyncReason::Push);
    case K::Wake:
      return wake_command(e, s);
    case K::SignedIn:
      return err(changes::not_ready());
    case K::NotificationAction:
      return notification_action(e, command.as<cmd::NotificationAction>(), s);
    case K::PermissionChanged:
      e.wake.reminders_sent.reset();
      o.replan_reminders = true;
      return Ok{};
    default:
      break;
  }
  auto taken = pending::handle_group_command(command);
  if (!taken) return err(std::move(taken).error());
  if (*taken) return Ok{};
  if (auto id = command_request_id(command)) return run_dated_command(e, command, *id, o);
  return Ok{};
}

}  // namespace

bool moves_clock(CommandKind kind) {
  using K = CommandKind;
  switch (kind) {
    case K::CompleteTask: case K::DeleteTask: case K::RestoreTask: case K::Batch: case K::DeleteList:
    case K::RestoreList: case K::AnswerQuestion: case K::DeleteAttachment: case K::RestoreAttachment:
      return true;
    default:
      return false;
  }
}

Result<Outcome, DomainError> dispatch_command(Engine& e, Command command, std::optional<int64_t> now) {
  std::lock_guard lock(e.mutex);
  changes::OutcomeBuilder o;
  if (now && moves_clock(command.kind())) {
    const std::string before = changes::local_today(e.clock);
    e.clock.now_ms = *now;
    set_store_now(e, *now);
    mark_day_change(before, e.clock, o);
  }
  changes::Scope s = e.scope(o);
  if (auto st = run_command(e, std::move(command), s); !st) return err(std::move(st).error());
  return pump_background(e, std::move(o));
}

}  // namespace bx::engine
