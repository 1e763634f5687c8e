/*
 * Turns a query into its view model. build_view answers a list's task order straight from the
 * store; for the rest it gets a snapshot first, then hands it to the task list builder or, for
 * views that are not task lists, to other_view. Which snapshot it gets depends on the cache and on
 * whether a bounded one can answer that kind of query. A ViewModel carries either the snapshot or
 * a null pointer, and a carried snapshot stays alive with the model. A store error ends the query,
 * while an unknown list or label is an ordinary answer, missing.
 */
#include "read/build_view.h"

#include <algorithm>

#include "read/columns.h"
#include "read/export_view.h"
#include "read/home_view.h"
#include "read/import_view.h"
#include "read/people_views.h"
#include "read/sharing_view.h"
#include "read/search_view.h"
#include "read/settings.h"
#include "read/settings_view.h"
#include "read/suggestions_view.h"
#include "read/sync_view.h"
#include "read/task_detail.h"
#include "read/task_list.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using Snapshot = std::shared_ptr<const ScreenSnapshot>;

// The key tells the builder which list it is for: a kind's name, a list id or a label id. Only
// inbox_view passes inbox args.
ViewModel task_list(const Snapshot& s, const QueryContext& ctx, Flavour flavour, std::string_view key,
                    const std::optional<InboxArgs>& inbox = std::nullopt) {
  const OlderAndHistory history = older_and_history(s->meta, *s);
  return ViewModel{build_task_list(*s, ctx, flavour, key, inbox, history), s};
}

// The key is the fixed word, not the inbox's list id, so an inbox query and a list query for the
// inbox's id build under the same key.
ViewModel inbox_view(const Snapshot& s, const QueryContext& ctx, InboxArgs args) {
  return task_list(s, ctx, Flavour::Inbox, "inbox", args);
}

ViewModel missing() { return ViewModel{model::Missing{}, nullptr}; }

bool signed_in(AccountState a) {
  return a == AccountState::Uploading || a == AccountState::Bootstrapping || a == AccountState::Synced;
}

// The views that are not task lists, each from the snapshot (and for some,
// a few more reads of the store).
store::StoreResult<ViewModel> other_view(store::Connection& c, const Snapshot& s, const QueryContext& ctx,
                                         const Query& q) {
  const AccountState account = s->meta.account_state;
  switch (q.kind) {
    case QueryKind::Home: return ViewModel{build_home_view(*s), nullptr};
    case QueryKind::Suggestions: return ViewModel{build_suggestions_view(*s, ctx.now_ms), s};
    case QueryKind::Search: return ViewModel{build_search_view(*s, q.text, ctx.now_ms), s};
    case QueryKind::Task: {
      auto conflicts = open_note_conflicts(c, *s);
      if (!conflicts) return err(std::move(conflicts).error());
      return ViewModel{build_task_detail(*s, q.id, std::move(*conflicts), ctx.now_ms), nullptr};
    }
    case QueryKind::Settings: {
      auto pending = pending_op_count(c);
      if (!pending) return err(std::move(pending).error());
      return ViewModel{build_settings_view(*s, account_summary(s->meta, *pending), ctx.import_on, sync_offer(*s, account)),
                       nullptr};
    }
    case QueryKind::Sync: {
      auto v = build_sync_view(c, *s);
      if (!v) return err(std::move(v).error());
      return ViewModel{std::move(*v), nullptr};
    }
    case QueryKind::FirstRun:
      return ViewModel{build_first_run_view(*s, ctx.import_on, account, FirstRunArgs{q.sidebar, q.list, q.keys}), nullptr};
    case QueryKind::Import: {
      auto state = store::load_import_state(c);
      if (!state) return err(std::move(state).error());
      return ViewModel{build_import_card(*s, ctx.import_on, signed_in(account), *state, s->meta, ctx.now_ms), s};
    }
    case QueryKind::Agents:
      return ViewModel{build_agents_view(agents_state_for(account), kDefaultWebOrigin), nullptr};
    case QueryKind::ListSharing: {
      model::ListSharing v;
      v.list_id = q.list_id;
      auto info = stored_list_sharing(c, s->meta, q.list_id);
      if (!info) return err(std::move(info).error());
      v.info = std::move(*info);
      return ViewModel{std::move(v), nullptr};
    }
    case QueryKind::JoinPreview: {
      model::JoinPreview v;
      v.signed_in = signed_in(account);
      v.pending_token = s->meta.pending_join_token;
      return ViewModel{std::move(v), nullptr};
    }
    case QueryKind::Export: {
      auto v = build_export(c, *s, ctx.now_ms);
      if (!v) return err(std::move(v).error());
      return ViewModel{std::move(*v), s};
    }
    default: break;
  }
  // Reached by kinds that have no case above. build_view answers the task lists and the task order
  // before it calls here, so those do not arrive.
  return err(store::StoreError::not_ready());
}

// The views a snapshot bounded to them answers while no whole one is kept.
std::optional<SnapshotBound> bound_of(const Query& q) {
  // A kind listed here must show nothing beyond what load_bounded_snapshot reads for its bound, or
  // its reply would differ from a whole load's. Suggestions, for example, needs the rows that
  // Today's bound only counts.
  switch (q.kind) {
    case QueryKind::Today: return SnapshotBound{SnapshotBound::Kind::Today, {}};
    case QueryKind::Inbox: return SnapshotBound{SnapshotBound::Kind::Inbox, {}};
    case QueryKind::List: return SnapshotBound{SnapshotBound::Kind::List, q.id};
    case QueryKind::Home: return SnapshotBound{SnapshotBound::Kind::Home, {}};
    default: return std::nullopt;
  }
}

// Without a cache the whole snapshot is loaded whatever the query. With one, kinds that have no
// bound ask the cache for the whole snapshot.
store::StoreResult<Snapshot> snapshot_for(store::Connection& c, const QueryContext& ctx, SnapshotCache* cache,
                                          const Query& q) {
  if (cache) {
    if (const auto bound = bound_of(q)) return cache->get_bounded(c, ctx, *bound);
    return cache->get(c, ctx);
  }
  auto s = load_screen_snapshot(c, ctx);
  if (!s) return err(std::move(s).error());
  return Snapshot(std::make_shared<const ScreenSnapshot>(std::move(*s)));
}

}  // namespace

store::StoreResult<ViewModel> build_view(store::Connection& c, const QueryContext& ctx, const Query& q,
                                         SnapshotCache* cache) {
  // Views settled by their kind alone, with no id or arguments. A kind left out here and in the
  // switch below would reach other_view and end as not_ready.
  static constexpr std::pair<QueryKind, Flavour> kSmart[] = {
      {QueryKind::Today, Flavour::Today},         {QueryKind::Important, Flavour::Important},
      {QueryKind::Planned, Flavour::Planned},     {QueryKind::Assigned, Flavour::Assigned},
      {QueryKind::All, Flavour::All},             {QueryKind::Completed, Flavour::Completed},
  };
  // Answered before snapshot_for because the order needs no snapshot, which spares the cost of
  // loading one.
  if (q.kind == QueryKind::ListTaskOrder) return list_task_order(c, q.list_id);
  const auto smart = std::find_if(std::begin(kSmart), std::end(kSmart), [&](const auto& e) { return e.first == q.kind; });
  auto snapshot = snapshot_for(c, ctx, cache, q);
  if (!snapshot) return err(std::move(snapshot).error());
  const Snapshot& s = *snapshot;
  if (smart != std::end(kSmart)) return task_list(s, ctx, smart->second, list_kind_name(smart->second));
  switch (q.kind) {
    case QueryKind::Inbox: return inbox_view(s, ctx, InboxArgs{q.since, q.only_new});
    case QueryKind::List: {
      const SnapList* list = find_list(*s, q.id);
      if (!list) return missing();
      // Asked for by its list id, the inbox is still shown as the inbox, but with default args:
      // since and only_new count for an Inbox query alone.
      if (list->kind == SnapListKind::Inbox) return inbox_view(s, ctx, InboxArgs{});
      return task_list(s, ctx, list->kind == SnapListKind::Decisions ? Flavour::Decisions : Flavour::List, q.id);
    }
    case QueryKind::Label:
      if (!find_label(*s, q.label_id)) return missing();
      return task_list(s, ctx, Flavour::Label, q.label_id);
    default: return other_view(c, s, ctx, q);
  }
}

store::StoreResult<ViewModel> list_task_order(store::Connection& c, std::string_view list_id) {
  using store::EntityKind;
  using store::LiveProjection;
  using store::RowColumn;
  static const LiveProjection kListKind(EntityKind::List, "kind", RowColumn::Id, LiveProjection::Order::None);
  static const LiveProjection kTaskOrder(EntityKind::Task, "id", RowColumn::ListId,
                                         LiveProjection::Order::PositionNullsLast);
  // Optional so as to tell a list that does not exist from one whose kind is NULL, which reads as
  // empty text and still gets an order.
  std::optional<std::string> kind;
  auto st = store::for_each_live(c, kListKind, list_id, [&](const store::ResultRow& r) {
    if (!kind) kind = text_column(r, 0).value_or(std::string());
  });
  if (!st) return err(std::move(st).error());
  if (!kind) return missing();

  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  const SyncedSettings synced = load_synced_settings(*settings);
  // The inbox's sort is stored under the word inbox, whatever the id of its list.
  const std::string_view sort_key = *kind == "inbox" ? std::string_view("inbox") : list_id;
  model::ListTaskOrder order;
  // A stored sort makes the order not manual: when sorts has an entry for list_id l, list l gives
  // false. A decisions list gives false even without an entry. The ids below come in stored order
  // in either case.
  order.manual = *kind != "decisions" && std::none_of(synced.sorts.begin(), synced.sorts.end(),
                                                      [&](const SortEntry& e) { return e.list_id == sort_key; });
  // Tasks without a position come after those with one. The projection does not filter on done, so
  // done tasks are among the ids too.
  st = store::for_each_live(c, kTaskOrder, list_id,
                            [&](const store::ResultRow& r) { order.ids.push_back(id_column(r, 0)); });
  if (!st) return err(std::move(st).error());
  return ViewModel{std::move(order), nullptr};
}

}  // namespace bx::read
