/*
 * Builds the settings and first-run models from a loaded snapshot, without touching the store or
 * changing the snapshot. The first-run view works out both of its offers itself, through
 * first_run_offer and sync_offer, while the settings view is handed the sync offer by its caller.
 * Tips are tried in a fixed order and the first that fits is returned, so moving a check in
 * first_run_offer changes which tip the user meets first.
 */
#include "read/settings_view.h"

#include <algorithm>

#include "read/membership.h"

namespace bx::read {

namespace {

bool seen(const ScreenSnapshot& s, Tip t) {
  const auto& v = s.device.onboarding.seen;
  return std::find(v.begin(), v.end(), t) != v.end();
}

}  // namespace

bool sync_offer(const ScreenSnapshot& s, AccountState state) {
  const Onboarding& o = s.device.onboarding;
  // tasks_added is a stored counter and s.tasks is what exists now, so both are tested: five
  // additions with every task gone since make no offer.
  return state == AccountState::Anonymous && o.tasks_added >= 5 && !s.tasks.empty() && !o.sync_dismissed;
}

model::Settings build_settings_view(const ScreenSnapshot& s, const AccountStatus& account, bool import_on,
                                    bool offer) {
  const SyncedSettings& y = s.synced;
  const DeviceSettings& d = s.device;
  model::Settings v;
  // Both aggregates are filled by position. Most neighbours are bool, so two swapped lines would
  // still compile and show the wrong setting.
  v.synced = {y.flag(Flag::AddToTop),    y.flag(Flag::StarToTop),   y.flag(Flag::ConfirmDelete),
              y.flag(Flag::ShowImportant), y.flag(Flag::ShowPlanned), y.flag(Flag::ShowAll),
              y.sorts,                     y.flag(Flag::QuestionsFromAssistants)};
  // The date, reminder and feedback flags come from the synced settings, although the model groups
  // them under device.
  v.device = {d.theme,
              y.flag(Flag::RecognizeDates),
              y.flag(Flag::StripDates),
              y.flag(Flag::Reminders),
              y.flag(Flag::FeedbackShake),
              y.flag(Flag::FeedbackScreenshot),
              d.reminder_prompt_seen,
              d.smart_completed,
              d.auto_hide_empty_smart_lists,
              d.plan_day_prompt,
              d.date_format,
              d.time_format,
              d.week_start,
              d.completion_sound,
              d.badge,
              d.due_summary,
              d.due_summary_time,
              d.recent_searches};
  v.account = account;
  v.import_on = import_on;
  v.import_card_dismissed = y.import_card_dismissed;
  v.sync_offer = offer;
  return v;
}

std::optional<Tip> first_run_offer(const ScreenSnapshot& s, const FirstRunArgs& args) {
  const Onboarding& o = s.device.onboarding;
  if (o.tasks_added == 0 && !o.replay) return std::nullopt;
  if (!args.list && !args.sidebar) return std::nullopt;
  bool decisions = false;
  if (args.list) {
    const SnapList* list = find_list(s, *args.list);
    decisions = list && list->kind == SnapListKind::Decisions;
    // The inbox can be named by its own id, but its rows are looked up under the key "inbox".
    const std::string key = *args.list == s.inbox_id ? std::string("inbox") : *args.list;
    if (!decisions) {
      const RowRefs open = rows_for_list_key(s, key, false);
      if (!open.empty() && !seen(s, Tip::Details)) return Tip::Details;
      const bool some_not_today =
          std::any_of(open.begin(), open.end(), [](const TaskRow* r) { return !r->in_today; });
      // The today list is left out, and elsewhere at least one open row must not be in today yet.
      if (key != "today" && some_not_today && !seen(s, Tip::Today)) return Tip::Today;
    }
  }
  if (args.sidebar && !seen(s, Tip::Lists)) return Tip::Lists;
  // A replay waives the minimum of two added tasks. Without a list, decisions stays false, so a
  // visible sidebar is enough to get here.
  if (args.keys && !decisions && (o.tasks_added >= 2 || o.replay) && !seen(s, Tip::Keys)) return Tip::Keys;
  return std::nullopt;
}

model::FirstRun build_first_run_view(const ScreenSnapshot& s, bool import_on, AccountState state,
                                     const FirstRunArgs& args) {
  const Onboarding& o = s.device.onboarding;
  model::FirstRun v;
  v.today_empty = s.index.today.empty();
  v.no_tasks = o.tasks_added == 0 && s.tasks.empty();
  v.import_card = import_on && !s.synced.import_card_dismissed;
  v.tips.seen = o.seen;
  // Unseen tips come in enum order, whereas seen keeps the order in which they were first seen.
  for (size_t k = 0; k < kTipCount; ++k)
    if (!seen(s, Tip(k))) v.tips.unseen.push_back(Tip(k));
  v.tips.tasks_added = o.tasks_added;
  v.tips.replay = o.replay;
  v.tips.active = o.tasks_added != 0 || o.replay;
  v.offer = first_run_offer(s, args);
  v.sync_offer = sync_offer(s, state);
  return v;
}

}  // namespace bx::read
