/*
 * Keeps a day's plan and the badge setting in memory, both vouched for by one stamp of the
 * connection and its change counters. Reads compare the stamp first and drop everything on a
 * mismatch. A commit is bracketed: before_commit records whether the stamp still matched, and take
 * then folds the rows in and stamps again, or clears.
 */
#include "wakes/today_watch.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "store/key_values.h"
#include "store/transaction.h"

namespace bx::wakes {

store::StoreResult<TodayWatch::Stamp> TodayWatch::stamp_of(store::Connection& c) {
  BX_LET(const int64_t version, store::data_version(c));
  return Stamp{c.raw(), sqlite3_total_changes64(c.raw()), version};
}

store::StoreStatus TodayWatch::check(store::Connection& c) {
  auto now = stamp_of(c);
  if (!now) {
    clear();
    return err(std::move(now).error());
  }
  if (stamp_ != *now) {
    // Clearing also resets the stamp, so the new one is set afterwards.
    clear();
    stamp_ = *now;
  }
  return Ok{};
}

store::StoreResult<const read::TodayPlan*> TodayWatch::plan(store::Connection& c, std::string_view day) {
  BX_TRY(check(c));
  if (plan_ && plan_->day() == day) return &*plan_;
  plan_.reset();
  auto loaded = store::in_read_transaction(c, [&] { return read::TodayPlan::load(c, day); });
  if (!loaded) return err(std::move(loaded).error());
  plan_ = std::move(*loaded);
  ++generation_;
  return &*plan_;
}

const read::TodayPlan* TodayWatch::kept_plan(store::Connection& c, std::string_view day) const {
  if (!plan_ || plan_->day() != day || !stamp_) return nullptr;
  const auto now = stamp_of(c);
  return now && *now == *stamp_ ? &*plan_ : nullptr;
}

store::StoreResult<std::optional<json::Value>> TodayWatch::badge_setting(store::Connection& c) {
  BX_TRY(check(c));
  // The outer optional means "already read", so an absent setting is kept too.
  if (badge_) return *badge_;
  BX_LET(std::optional<json::Value> value, store::get_device_value(c, kBadgeKey));
  badge_ = value;
  return value;
}

void TodayWatch::before_commit(store::Connection& c) {
  const auto now = stamp_of(c);
  // Compared before the write, because the commit's own rows move the change counter.
  in_step_ = stamp_ && now && *now == *stamp_;
}

void TodayWatch::follow(store::Connection& c, std::span<const store::RowChange> changes,
                        std::span<const std::string> device_keys) {
  take(c, changes, std::find(device_keys.begin(), device_keys.end(), kBadgeKey) != device_keys.end());
}

void TodayWatch::after_sync_commit(store::Connection& c, std::span<const store::RowChange> rows) { take(c, rows, true); }

void TodayWatch::take(store::Connection& c, std::span<const store::RowChange> changes, bool setting_changed) {
  // Using up the flag makes each before_commit good for one change set; a second without it clears
  // everything.
  if (!std::exchange(in_step_, false)) return clear();
  if (setting_changed) badge_.reset();
  if (plan_) {
    auto changed = plan_->take(c, changes);
    if (!changed) return clear();
    if (*changed) ++generation_;
  }
  // Without a new stamp, the next check would take this commit for an unseen write.
  auto now = stamp_of(c);
  if (!now) return clear();
  stamp_ = *now;
}

// The generation is left alone, so a number already handed out does not come back for a different
// plan.
void TodayWatch::clear() {
  stamp_.reset();
  plan_.reset();
  badge_.reset();
  in_step_ = false;
}

}  // namespace bx::wakes
