#include "read/build_view.h"

#include <algorithm>

#include "read/columns.h"
#include "read/settings.h"
#include "read/task_list.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using Snapshot = std::shared_ptr<const ScreenSnapshot>;

ViewModel task_list(const Snapshot& s, const QueryContext& ctx, Flavour flavour, std::string_view key,
                    const std::optional<InboxArgs>& inbox = std::nullopt) {
  const OlderAndHistory history = older_and_history(s->meta, *s);
  return ViewModel{build_task_list(*s, ctx, flavour, key, inbox, history), s};
}

ViewModel inbox_view(const Snapshot& s, const QueryContext& ctx, InboxArgs args) {
  return task_list(s, ctx, Flavour::Inbox, "inbox", args);
}

ViewModel missing() { return ViewModel{model::Missing{}, nullptr}; }

store::StoreResult<Snapshot> snapshot_for(store::Connection& c, const QueryContext& ctx, SnapshotCache* cache) {
  if (cache) return cache->get(c, ctx);
  auto s = load_screen_snapshot(c, ctx);
  if (!s) return err(std::move(s).error());
  return Snapshot(std::make_shared<const ScreenSnapshot>(std::move(*s)));
}

}  // namespace

store::StoreResult<ViewModel> build_view(store::Connection& c, const QueryContext& ctx, const Query& q,
                                         SnapshotCache* cache) {
  static constexpr std::pair<QueryKind, Flavour> kSmart[] = {
      {QueryKind::Today, Flavour::Today},         {QueryKind::Important, Flavour::Important},
      {QueryKind::Planned, Flavour::Planned},     {QueryKind::Assigned, Flavour::Assigned},
      {QueryKind::All, Flavour::All},             {QueryKind::Completed, Flavour::Completed},
  };
  if (q.kind == QueryKind::ListTaskOrder) return list_task_order(c, q.list_id);
  const auto smart = std::find_if(std::begin(kSmart), std::end(kSmart), [&](const auto& e) { return e.first == q.kind; });
  const bool served = smart != std::end(kSmart) || q.kind == QueryKind::Inbox || q.kind == QueryKind::List ||
                      q.kind == QueryKind::Label;
  if (!served) return err(store::StoreError::not_ready());

  auto snapshot = snapshot_for(c, ctx, cache);
  if (!snapshot) return err(std::move(snapshot).error());
  const Snapshot& s = *snapshot;
  if (smart != std::end(kSmart)) return task_list(s, ctx, smart->second, list_kind_name(smart->second));
  switch (q.kind) {
    case QueryKind::Inbox: return inbox_view(s, ctx, InboxArgs{q.since, q.only_new});
    case QueryKind::List: {
      const SnapList* list = find_list(*s, q.id);
      if (!list) return missing();
      if (list->kind == SnapListKind::Inbox) return inbox_view(s, ctx, InboxArgs{});
      return task_list(s, ctx, list->kind == SnapListKind::Decisions ? Flavour::Decisions : Flavour::List, q.id);
    }
    case QueryKind::Label:
      if (!find_label(*s, q.label_id)) return missing();
      return task_list(s, ctx, Flavour::Label, q.label_id);
    default: return err(store::StoreError::not_ready());
  }
}

store::StoreResult<ViewModel> list_task_order(store::Connection& c, std::string_view list_id) {
  using store::EntityKind;
  using store::LiveProjection;
  using store::RowColumn;
  static const LiveProjection kListKind(EntityKind::List, "kind", RowColumn::Id, LiveProjection::Order::None);
  static const LiveProjection kTaskOrder(EntityKind::Task, "id", RowColumn::ListId,
                                         LiveProjection::Order::PositionNullsLast);
  std::optional<std::string> kind;
  auto st = store::for_each_live(c, kListKind, list_id, [&](const store::ResultRow& r) {
    if (!kind) kind = text_column(r, 0).value_or(std::string());
  });
  if (!st) return err(std::move(st).error());
  if (!kind) return missing();

  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  const SyncedSettings synced = load_synced_settings(*settings);
  const std::string_view sort_key = *kind == "inbox" ? std::string_view("inbox") : list_id;
  model::ListTaskOrder order;
  order.manual = *kind != "decisions" && std::none_of(synced.sorts.begin(), synced.sorts.end(),
                                                      [&](const SortEntry& e) { return e.list_id == sort_key; });
  st = store::for_each_live(c, kTaskOrder, list_id,
                            [&](const store::ResultRow& r) { order.ids.push_back(id_column(r, 0)); });
  if (!st) return err(std::move(st).error());
  return ViewModel{std::move(order), nullptr};
}

}  // namespace bx::read
