#include "engine/views.h"

#include <memory>
#include <mutex>

#include "days/day.h"
#include "read/build_view.h"
#include "read/key_views.h"
#include "read/snapshot_cache.h"
#include "store/oplog.h"
#include "store/sync_meta.h"

namespace bx::engine {

namespace {


DomainError not_served() { return DomainError::store("storage not ready"); }

std::string local_today(const Engine& e) { return days::local_day_text(e.clock.now_ms, e.clock.utc_offset_min); }

Result<View, DomainError> sync_view(Engine& e) {
  auto guard = e.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  auto live = store::count_live_ops(guard.conn());
  if (!live) return err(store::store_error_to_domain(live.error()));
  auto dead = store::count_dead_ops(guard.conn());
  if (!dead) return err(store::store_error_to_domain(dead.error()));
  view::Sync v;
  v.account_state = std::string(store::account_state_name(meta->account_state));
  v.pending = uint64_t(*live);
  v.dead = uint64_t(*dead);
  v.error = meta->last_error;
  v.last_sync_at = meta->last_sync_at;
  v.upgrade_required = meta->upgrade_required;
  v.list_last_synced.insert(meta->last_synced_at.begin(), meta->last_synced_at.end());
  return View(std::move(v));
}

}  // namespace

Result<ViewModel, DomainError> handle_query(Engine& engine, const Query& query) {
  std::lock_guard lock(engine.mutex);
  const read::QueryContext ctx{local_today(engine), engine.clock.now_ms, engine.clock.utc_offset_min, true};
  auto guard = engine.store->lock();
  auto model = read::build_view(guard.conn(), ctx, query, &engine.snapshots);
  if (!model) return err(store::store_error_to_domain(model.error()));
  return std::move(*model);
}

Result<View, DomainError> handle_view(Engine& engine, const ViewKey& key) {
  std::lock_guard lock(engine.mutex);
  switch (key.kind) {
    case ViewKind::Sync: return sync_view(engine);
    case ViewKind::Today:
    case ViewKind::Lists:
    case ViewKind::List:
    case ViewKind::Task:
    case ViewKind::Settings: {
      const std::string today = local_today(engine);
      auto guard = engine.store->lock();
      auto view = read::build_key_view(guard.conn(), key, today);
      if (!view) return err(store::store_error_to_domain(view.error()));
      return std::move(*view);
    }
    default: return err(not_served());
  }
}

Result<AccountReply, DomainError> account_reply(Engine& engine) {
  std::lock_guard lock(engine.mutex);
  auto meta = [&] {
    auto guard = engine.store->lock();
    return store::load_account_summary(guard.conn());
  }();
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  AccountReply a;
  a.state = std::string(store::account_state_name(meta->account_state));
  if (meta->user) {
    if (!meta->user->email.empty()) a.email = meta->user->email;
    if (!meta->user->id.empty()) a.user_id = meta->user->id;
  }
  a.provider = meta->provider;
  if (meta->account_state == store::AccountState::Confirm && meta->account)
    a.account = AccountSummaryCounts{meta->account->state, meta->account->lists, meta->account->tasks};
  a.code_sent = engine.account.pending_challenge.has_value();
  a.error = meta->last_error;
  return a;
}

}  // namespace bx::engine
