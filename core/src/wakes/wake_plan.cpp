#include "wakes/wake_plan.h"

#include <algorithm>

#include "base/checked.h"
#include "changes/scope.h"
#include "days/clock_ctx.h"
#include "days/day.h"
#include "days/day_arith.h"
#include "hlc/iso_time.h"
#include "read/today_plan.h"
#include "store/key_values.h"
#include "store/transaction.h"
#include "wakes/due_summary.h"

namespace bx::wakes {

namespace {

using store::store_error_to_domain;

days::ClockCtx clock_ctx(const changes::Clock& c) { return {c.now_ms, c.utc_offset_min}; }

bool badge_mode_is(const std::optional<json::Value>& mode, std::string_view name) {
  return mode && mode->is_string() && mode->as_string() == name;
}

// "today" counts the open tasks of today's plan, "overdue_today" also the
// open tasks due today or earlier, each task once; any other setting none.
// A task its list hides counts in neither.
uint32_t badge_count(const std::optional<json::Value>& mode, const read::TodayPlan& plan, const TaskWatch& tasks) {
  uint64_t count = 0;
  if (badge_mode_is(mode, "today")) {
    plan.for_each_open([&](const TaskItem& t) { count += !tasks.hides(t.list_id); });
  } else if (badge_mode_is(mode, "overdue_today")) {
    count = tasks.due_by(plan.day());
    plan.for_each_open([&](const TaskItem& t) {
      const std::string_view day = t.due_date ? std::string_view(*t.due_date).substr(0, 10) : std::string_view();
      if (!tasks.hides(t.list_id) && (!days::is_valid_day(day) || day > plan.day())) ++count;  // not counted as due
    });
  }
  return uint32_t(std::min<uint64_t>(count, UINT32_MAX));
}

bool carries_summary(const std::vector<Effect>& effects) {
  return std::any_of(effects.begin(), effects.end(),
                     [](const Effect& e) { return std::holds_alternative<effect::ShowNotification>(e); });
}

}  // namespace

bool badge_counts_due_tasks(store::Connection& c) {
  auto mode = store::get_device_value(c, kBadgeKey);
  return mode && badge_mode_is(*mode, "overdue_today");
}

Status WakePlan::schedule_notifications(changes::Scope& s, bool changed) {
  // A pump that failed after planning may have lost what it sent.
  if (unconfirmed_) changed = true;
  staged_ = {};
  const bool plan_reminders = changed || s.outcome.replan_reminders || !reminders_sent;
  const bool plan_widget = changed || !widget_sent;
  const bool plan_badge = changed || !badge_sent;
  if (!plan_reminders && !plan_widget && !plan_badge) return Ok{};
  unconfirmed_ = true;
  std::vector<Effect>& effects = s.outcome.effects;
  const std::string today_text = changes::local_today(s.clock);
  auto guard = s.store->lock();
  store::Connection& c = guard.conn();

  if (plan_reminders) {
    if (auto st = tasks.refresh(c); !st) return err(store_error_to_domain(st.error()));
    std::vector<Reminder> upcoming = tasks.upcoming(s.clock.now_ms, reminder_cap.value_or(60));
    if (reminders_sent != upcoming) {
      effects.push_back(effect::ReconcileReminders{upcoming});
      staged_.reminders = std::move(upcoming);
    }
  }

  if (!plan_widget && !plan_badge) return Ok{};
  // The lists that hide their tasks, as the watch keeps them.
  if (!plan_reminders)
    if (auto st = tasks.refresh(c); !st) return err(store_error_to_domain(st.error()));
  auto plan = today.plan(c, today_text);
  if (!plan) return err(store_error_to_domain(plan.error()));
  // Either counter moves when the widget may differ, so their sum does.
  const uint64_t generation = today.generation() + tasks.unshown_generation();
  if (plan_widget && (!widget_sent || widget_generation_ != generation)) {
    TodayViewText snapshot = (*plan)->view_text(&tasks.hiding_lists());
    if (widget_sent != snapshot) {
      effects.push_back(effect::WriteWidgetSnapshot{snapshot});
      staged_.widget = std::move(snapshot);
    }
    staged_.widget_generation = generation;
  }

  if (plan_badge) {
    auto mode = today.badge_setting(c);
    if (!mode) return err(store_error_to_domain(mode.error()));
    // Only this mode counts the due tasks beyond today's plan.
    if (badge_mode_is(*mode, "overdue_today"))
      if (auto st = tasks.refresh(c, true); !st) return err(store_error_to_domain(st.error()));
    const uint32_t count = badge_count(*mode, **plan, tasks);
    if (badge_sent != count) {
      effects.push_back(effect::UpdateBadge{count});
      staged_.badge = count;
    }
  }
  return Ok{};
}

Status WakePlan::due_summary(changes::Scope& s) {
  const std::string today = changes::local_today(s.clock);
  if (summary_undelivered && summary_undelivered->day == today) {
    s.outcome.effects.push_back(effect::ShowNotification{*summary_undelivered});
    return Ok{};
  }
  // A summary of an earlier day is not shown late: that day is over.
  summary_undelivered.reset();

  auto guard = s.store->lock();
  const DueSummarySettings settings = read_due_summary_settings(guard.conn());
  if (!settings.enabled || settings.sent_day == today) return Ok{};
  const auto at = days::local_minutes_to_utc_ms(clock_ctx(s.clock), today, settings.minutes);
  if (!at || s.clock.now_ms < *at) return Ok{};
  auto summary = collect_due_summary(guard.conn(), today);
  if (!summary) return err(store_error_to_domain(summary.error()));
  if (auto st = store::commit_statements(guard.conn(), {store::put_device_value(kDueSummarySentDayKey, json::Value(today))});
      !st)
    return err(store_error_to_domain(st.error()));
  if (summary->total == 0) return Ok{};
  s.outcome.effects.push_back(effect::ShowNotification{*summary});
  summary_undelivered = std::move(*summary);
  return Ok{};
}

std::optional<int64_t> WakePlan::summary_wake(changes::Scope& s) const {
  const int64_t now = s.clock.now_ms;
  const std::string today = changes::local_today(s.clock);
  if (summary_undelivered && summary_undelivered->day == today) return now;
  const DueSummarySettings settings = [&] {
    auto guard = s.store->lock();
    return read_due_summary_settings(guard.conn());
  }();
  if (!settings.enabled) return std::nullopt;
  const days::ClockCtx clock = clock_ctx(s.clock);
  if (settings.sent_day != today)
    if (const auto at = days::local_minutes_to_utc_ms(clock, today, settings.minutes)) return std::max(*at, now);
  const auto at = days::local_minutes_to_utc_ms(clock, days::add_days(today, 1), settings.minutes);
  if (at && *at > now) return at;
  return std::nullopt;
}

void WakePlan::plan_wake(changes::Scope& s, const WakeAsks& asks) {
  // The pump got this far, so what it sent reaches the host.
  if (staged_.reminders) reminders_sent = std::move(staged_.reminders);
  if (staged_.widget) widget_sent = std::move(staged_.widget);
  if (staged_.widget_generation) widget_generation_ = staged_.widget_generation;
  if (staged_.badge) badge_sent = staged_.badge;
  staged_ = {};
  unconfirmed_ = false;
  std::vector<Effect>& effects = s.outcome.effects;
  if (summary_undelivered && carries_summary(effects)) summary_undelivered.reset();

  // The wake_at another step queued stays a candidate; every one leaves the list.
  std::optional<int64_t> queued;
  std::erase_if(effects, [&](const Effect& e) {
    const auto* w = std::get_if<effect::WakeAt>(&e);
    if (w) queued = w->at;
    return w != nullptr;
  });
  if (queued) planned_sync_wake = queued;

  const int64_t now = s.clock.now_ms;
  std::optional<int64_t> reminder;
  if (reminders_sent)
    for (const Reminder& r : *reminders_sent)
      if (const auto at = hlc::parse_iso_time_ms(r.at); at && *at > now && (!reminder || *at < *reminder))
        reminder = at;
  // After now, also where the midnight saturates at the end of the range.
  int64_t wake = std::max(days::next_local_midnight_or(clock_ctx(s.clock), reminder), sat_add(now, 1));

  const std::pair<WakeSource, std::optional<int64_t>> candidates[] = {
      {WakeSource::SyncWake, planned_sync_wake},  {WakeSource::ImportPoll, asks.import_poll},
      {WakeSource::DueSummary, summary_wake(s)},  {WakeSource::TransferRetry, asks.transfer_retry},
      {WakeSource::SyncDue, asks.sync_due},       {WakeSource::JoinDeadline, asks.join_deadline},
  };
  for (const auto& [source, at] : candidates) {
    bool& was_spent = spent[size_t(source)];
    if (at && *at <= now) {
      // Due, yet still due after a wake ran its work: asking again would
      // only wake the engine at once, to no end.
      if (s.outcome.woke) was_spent = true;
      if (was_spent) continue;
    } else {
      was_spent = false;
    }
    if (at) wake = std::min(wake, *at);
  }

  if (!queued && last_wake_at == wake) return;
  effects.push_back(effect::WakeAt{wake});
  last_wake_at = wake;
}

Status WakePlan::handle(changes::Scope& s, const cmd::PermissionChanged&) {
  reminders_sent.reset();
  s.outcome.replan_reminders = true;
  return Ok{};
}

}  // namespace bx::wakes
