/*
 * Answers read requests in one pattern: take the engine mutex, read what is needed from the store
 * under its lock, then fill in the reply from state the engine holds in memory. handle_query sends
 * the assistants, the join preview and a list with a sharing entry to the small builders at the
 * top, and lets the rest reach build_view. Where an answer depends on the session, the stored
 * account state is combined with the live net state, so a stored state alone does not make a
 * session usable.
 */
#include "engine/views.h"

#include <memory>
#include <optional>
#include <mutex>

#include "days/day.h"
#include "domain/try.h"
#include "read/build_view.h"
#include "read/key_views.h"
#include "read/people_views.h"
#include "read/snapshot_cache.h"
#include "store/oplog.h"
#include "store/sync_meta.h"

namespace bx::engine {

namespace {

// At 23:30 UTC an offset of 60 minutes already gives the next date, so the day must come from the
// clock's offset and not from UTC.
std::string local_today(const Engine& e) { return days::local_day_text(e.clock.now_ms, e.clock.utc_offset_min); }

// One guard spans the three reads, so the counts and the meta describe the same store state.
Result<View, DomainError> sync_view(Engine& e) {
  auto guard = e.store->lock();
  BX_LET(const store::SyncMeta meta, domain::from_store(store::load_sync_meta(guard.conn())));
  BX_LET(const int64_t live, domain::from_store(store::count_live_ops(guard.conn())));
  BX_LET(const int64_t dead, domain::from_store(store::count_dead_ops(guard.conn())));
  view::Sync v;
  v.account_state = std::string(store::account_state_name(meta.account_state));
  v.pending = uint64_t(live);
  v.dead = uint64_t(dead);
  v.error = meta.last_error;
  v.last_sync_at = meta.last_sync_at;
  v.upgrade_required = meta.upgrade_required;
  v.list_last_synced.insert(meta.last_synced_at.begin(), meta.last_synced_at.end());
  return View(std::move(v));
}

// The store lock ends with this call, and the caller works on its own copy of the meta.
Result<store::SyncMeta, DomainError> load_meta(Engine& e) {
  auto guard = e.store->lock();
  auto meta = store::load_sync_meta(guard.conn());
  if (!meta) return err(store::store_error_to_domain(meta.error()));
  return std::move(meta).value();
}

// The assistants as the account flows keep them; signed out or waiting for
// a new sign-in whatever was kept, and to be loaded when nothing is.
Result<ViewModel, DomainError> agents_model(Engine& e) {
  BX_LET(const store::SyncMeta meta, load_meta(e));
  const account::Agents& a = e.account.agents;
  model::Agents m;
  m.mcp_url = read::mcp_endpoint_url(e.web_origin);
  switch (account::agents_availability(meta.account_state, e.net)) {
    case account::AgentsAvailability::SignedOut: m.state = agents_state::SignedOut{}; break;
    case account::AgentsAvailability::ReauthRequired: m.state = agents_state::ReauthRequired{}; break;
    case account::AgentsAvailability::Usable:
      m.state = a.list.value_or(agents_state::Loading{});
      m.needs_load = !a.list;
      break;
  }
  m.busy = a.pending;
  m.reply = a.result;
  // Capped rather than cut: a generation of 2^32 becomes 4294967295, where a plain cast would wrap
  // to 0.
  m.session_gen = uint32_t(std::min<uint64_t>(a.generation, UINT32_MAX));
  return ViewModel{std::move(m), nullptr};
}

// The engine's entry for the list when it has one; else none, and the view
// is built from what the store keeps, as every stored view is.
std::optional<ViewModel> list_sharing_model(Engine& e, const std::string& list_id) {
  const auto it = e.sharing.entries.find(list_id);
  if (it == e.sharing.entries.end()) return std::nullopt;
  const sharing::ListSharingEntry& entry = it->second;
  model::ListSharing m;
  m.list_id = list_id;
  m.loading = entry.loading;
  m.info = entry.state;
  m.error = entry.error;
  m.busy = entry.pending;
  m.completed_action = entry.status;
  return ViewModel{std::move(m), nullptr};
}

Result<ViewModel, DomainError> join_preview_model(Engine& e) {
  BX_LET(store::SyncMeta meta, load_meta(e));
  const sharing::JoinState& j = e.sharing.join;
  model::JoinPreview m;
  m.loading = j.preview_loading;
  m.joining = j.joining;
  // A session that needs a new sign-in counts as not signed in, just like having none.
  m.signed_in = account::agents_availability(meta.account_state, e.net) == account::AgentsAvailability::Usable;
  m.pending_token = std::move(meta.pending_join_token);
  m.preview = j.preview;
  m.joined_list_id = j.joined_list_id;
  m.error = j.join_error;
  return ViewModel{std::move(m), nullptr};
}

}  // namespace

Result<ViewModel, DomainError> handle_query(Engine& engine, const Query& query) {
  std::lock_guard lock(engine.mutex);
  switch (query.kind) {
    case QueryKind::Agents: return agents_model(engine);
    case QueryKind::ListSharing:
      if (auto m = list_sharing_model(engine, query.list_id)) return std::move(*m);
      break;
    case QueryKind::JoinPreview: return join_preview_model(engine);
    default: break;
  }
  const read::QueryContext ctx{local_today(engine), engine.clock.now_ms, engine.clock.utc_offset_min, true};
  std::optional<bool> needs_sign_in;
  // Asked before the store guard below is taken. The scope needs an outcome builder, but a query
  // reports no changes, so this one is discarded.
  if (query.kind == QueryKind::Import) {
    changes::OutcomeBuilder unused;
    changes::Scope scope = engine.scope(unused);
    auto needs = engine.import_poll.import_needs_sign_in(scope);
    if (!needs) return err(std::move(needs).error());
    needs_sign_in = *needs;
  }
  // The lambda bounds the guard: the store is free again before the error is mapped or the model
  // is completed.
  auto model = [&] {
    auto guard = engine.store->lock();
    return read::build_view(guard.conn(), ctx, query, &engine.snapshots);
  }();
  if (!model) return err(store::store_error_to_domain(model.error()));
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, model::Import>) {
          // needs_sign_in holds a value just for an Import query, so this branch relies on
          // build_view giving model::Import for no other kind.
          m.needs_sign_in = *needs_sign_in;
          m.refresh_seq = engine.import_poll.refresh_seq;
          m.answered_seq = engine.import_poll.answered_seq;
        }
      },
      model->value);
  return std::move(*model);
}

Result<View, DomainError> handle_view(Engine& engine, const ViewKey& key) {
  std::lock_guard lock(engine.mutex);
  // Returns before the guard below is taken, because sync_view locks the store itself.
  if (key.kind == ViewKind::Sync) return sync_view(engine);
  // The read side answers the other keys, and refuses those it has no view for.
  const std::string today = local_today(engine);
  auto guard = engine.store->lock();
  // The snapshot is looked up under the same guard that the view is built with, so both see one
  // store state; keys other than Lists pass null.
  const auto kept = key.kind == ViewKind::Lists ? engine.snapshots.current(guard.conn()) : nullptr;
  auto view = read::build_key_view(guard.conn(), key, today, kept.get());
  if (!view) return err(store::store_error_to_domain(view.error()));
  return std::move(*view);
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
  // An empty email or id is left unset, so the reply tells it as absent instead of carrying empty
  // text.
  if (meta->user) {
    if (!meta->user->email.empty()) a.email = meta->user->email;
    if (!meta->user->id.empty()) a.user_id = meta->user->id;
  }
  a.provider = meta->provider;
  // Counts are given only in the Confirm state and only when stored; in other states they stay
  // unset even if the summary holds them.
  if (meta->account_state == store::AccountState::Confirm && meta->account)
    a.account = AccountSummaryCounts{meta->account->state, meta->account->lists, meta->account->tasks};
  const account::Flows& flows = engine.account;
  a.mode = engine.net.mode == net::AuthMode::Cookie ? "cookie" : "bearer";
  a.busy = flows.pending_account_request;
  a.code_sent = flows.pending_challenge.has_value();
  a.error = meta->last_error;
  a.reply = flows.reply;
  return a;
}

}  // namespace bx::engine
