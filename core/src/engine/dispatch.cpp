#include "engine/dispatch.h"

#include <algorithm>

#include "base/checked.h"
#include "days/day.h"
#include "engine/pending.h"
#include "engine/pump.h"
#include "engine/wakes.h"
#include "hlc/iso_time.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;
using pending::SyncReason;

std::string today_text(const Clock& c) { return days::local_day_text(c.now_ms, c.utc_offset_min); }

// A new local day makes every date-dependent view stale.
void mark_day_change(const std::string& before, const Clock& c, changes::OutcomeBuilder& o) {
  if (today_text(c) == before) return;
  changes::push_changed_view(o, ViewKey::of(ViewKind::Today));
  changes::push_changed_views(o, changes::date_views());
}

void set_store_now(Engine& e, int64_t now) {
  auto guard = e.store->lock();
  guard.ids().now_ms = now;
}

Status clock_command(Engine& e, cmd::Clock c, changes::OutcomeBuilder& o) {
  const std::string before = today_text(e.clock);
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
  if (e.transfers.blob_dir && !e.transfers.blobs_swept) {
    e.transfers.blobs_swept = true;
    BX_TRY(pending::sweep_blobs(e));
  }
  mark_day_change(before, e.clock, o);
  return Ok{};
}

Status wake_command(Engine& e, changes::OutcomeBuilder& o) {
  BX_TRY(pending::sweep_blobs(e));
  o.replan_reminders = true;
  BX_TRY(due_summary(e, o));
  if (e.wake.planned_sync_wake) {
    if (*e.wake.planned_sync_wake <= e.clock.now_ms) e.wake.planned_sync_wake.reset();
    BX_TRY(pending::sync_on_wake(e, o));
  }
  if (auto due = pending::next_sync_due(e); due && *due <= e.clock.now_ms)
    BX_TRY(pending::kick_sync(e, SyncReason::Wake, o));
  return pending::run_import_poll_timer(e, o);
}

Status notification_action(Engine& e, const cmd::NotificationAction& c, changes::OutcomeBuilder& o) {
  const std::string at = std::to_string(e.clock.now_ms);
  if (c.action == "complete") {
    cmd::CompleteTask complete{"notification:" + c.task_id + ":" + at, c.task_id, true};
    return run_dated_command(e, complete, complete.request_id, o);
  }
  if (c.action == "snooze") {
    cmd::EditTask edit{"notification:" + c.task_id + ":" + at + ":snooze", c.task_id, {}};
    edit.patch.reminder_at = hlc::format_iso_time_ms(sat_add(e.clock.now_ms, 600000));
    return run_dated_command(e, edit, edit.request_id, o);
  }
  return Ok{};
}

Status run_command(Engine& e, Command command, changes::OutcomeBuilder& o) {
  using K = CommandKind;
  switch (command.kind()) {
    case K::Clock:
      return clock_command(e, std::move(command.as<cmd::Clock>()), o);
    case K::AddTask: case K::EditTask: case K::CompleteTask: case K::SetToday: case K::MoveTask:
    case K::DeleteTask: case K::AddStep: case K::AddList: case K::SetSetting:
      return run_dated_command(e, command, *command_request_id(command), o);
    case K::Foreground:
      e.sync.in_foreground = true;
      BX_TRY(pending::kick_sync(e, SyncReason::Foreground, o));
      return pending::build_poke_request(e, o);
    case K::Background:
      e.sync.in_foreground = false;
      pending::cancel_poke(e, o);
      return Ok{};
    case K::SyncNow:
      return pending::kick_sync(e, SyncReason::Explicit, o);
    case K::PushWake:
      return pending::kick_sync(e, SyncReason::Push, o);
    case K::Wake:
      return wake_command(e, o);
    case K::SignedIn:
      return err(pending::not_ready());
    case K::NotificationAction:
      return notification_action(e, command.as<cmd::NotificationAction>(), o);
    case K::PermissionChanged:
      e.wake.reminders_sent.reset();
      o.replan_reminders = true;
      return Ok{};
    default:
      break;
  }
  auto taken = pending::handle_group_command(e, command, o);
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
    const std::string before = today_text(e.clock);
    e.clock.now_ms = *now;
    set_store_now(e, *now);
    mark_day_change(before, e.clock, o);
  }
  if (auto s = run_command(e, std::move(command), o); !s) return err(std::move(s).error());
  return pump_background(e, std::move(o));
}

}  // namespace bx::engine
