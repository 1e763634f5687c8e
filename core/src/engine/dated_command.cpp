/*
 * Runs a data command in two stages, each under its own hold of the store lock. The first looks up
 * the receipt, warns the kept snapshot and today watch of the coming write, and lets the domain
 * apply the command. The second, shared with commands that commit by their own road, shows the
 * committed rows to the snapshot and watches and turns them into changed views. The sync kick
 * comes last, with the store lock released.
 */
#include "engine/dated_command.h"

#include "changes/changed_views.h"
#include "domain/commit.h"
#include "domain/entry.h"
#include "engine/engine.h"

namespace bx::engine {

domain::CommandClock command_clock(const Engine& e) {
  return {changes::local_today(e.clock), changes::zone_transitions(e.clock), e.clock.now_ms};
}

Result<void, DomainError> run_dated_command(Engine& e, changes::Scope& s, const Command& c,
                                            const std::string& request_id) {
  const domain::CommandClock clock = command_clock(e);
  std::optional<domain::AppliedCommand> applied;
  {
    auto guard = e.store->lock();
    // Lookup and commit share one hold of the lock, so no other holder can commit the same request
    // id between them.
    BX_LET(std::optional<domain::Receipt> receipt, domain::lookup_request_receipt(*guard, request_id, clock.now));
    if (receipt) {
      s.outcome.created = std::move(receipt->created);
      return Ok{};
    }
    e.snapshots.before_write(guard.conn());
    e.wake.today.before_commit(guard.conn());
    // An unset result means no plan is kept for that day and says nothing about the task; an empty
    // list means the plan is there and has no entry for it.
    const domain::KnownTodayEntries today_entries = [&e](store::Connection& conn, std::string_view day,
                                                         std::string_view task_id) {
      std::optional<std::vector<std::string>> ids;
      if (const read::TodayPlan* plan = e.wake.today.kept_plan(conn, day)) {
        const auto kept = plan->entries_of(std::string(task_id));
        ids.emplace(kept.begin(), kept.end());
      }
      return ids;
    };
    auto result = domain::apply_data_command(*guard, &e.edges, clock, c, request_id, &today_entries);
    if (!result) return err(std::move(result).error());
    applied = std::move(*result);
  }
  // The domain may succeed without an applied command; then no view is marked and no sync is
  // kicked.
  if (!applied) return Ok{};
  return apply_batch_outcome(e, s, std::move(*applied));
}

Result<void, DomainError> apply_batch_outcome(Engine& e, changes::Scope& s, domain::AppliedCommand applied) {
  changes::OutcomeBuilder& o = s.outcome;
  o.created = std::move(applied.created);
  for (ViewKey& k : applied.changed) changes::push_changed_view(o, std::move(k));
  {
    auto guard = e.store->lock();
    e.snapshots.after_write(guard.conn(), applied.changes);
    for (ViewKey& k : changes::changed_views(guard.conn(), applied.changes, applied.streams ? &*applied.streams : nullptr))
      changes::push_changed_view(o, std::move(k));
    e.wake.tasks.follow(guard.conn(), applied.changes);
    e.wake.today.follow(guard.conn(), applied.changes, applied.device_keys);
  }
  for (const std::string& key : applied.setting_keys)
    for (ViewKey& k : changes::views_for_setting_key(key)) changes::push_changed_view(o, std::move(k));
  changes::push_changed_view(o, ViewKey::of(ViewKind::Sync));
  o.local_data_changed = true;
  return e.sync.kick_sync(s, sync::SyncReason::LocalChange);
}

}  // namespace bx::engine
