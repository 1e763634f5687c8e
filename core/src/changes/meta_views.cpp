#include "changes/meta_views.h"

#include <set>
#include <string>

#include "changes/changed_views.h"
#include "changes/outcome_builder.h"
#include "store/import_state.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::changes {

namespace {

using K = ViewKind;
using store::SyncMeta;

// What a list's home row and header show of its stream.
std::pair<bool, std::optional<MemberRole>> shown_stream(const SyncMeta& m, const std::string& id) {
  const auto it = m.streams.find(id);
  if (it == m.streams.end()) return {false, std::nullopt};
  return {it->second.shared, it->second.role};
}

bool older_pending(const SyncMeta& m) {
  return m.account_state == store::AccountState::Synced && m.older && !m.older->done;
}

bool history_done(const SyncMeta& m, const std::string& key) {
  const auto it = m.history.find(key);
  return it != m.history.end() && it->second == "done";
}

bool signed_in(store::AccountState a) {
  using store::AccountState;
  return a == AccountState::Uploading || a == AccountState::Bootstrapping || a == AccountState::Synced;
}

template <class Map>
void differing_keys(const Map& a, const Map& b, std::set<std::string>& out) {
  for (const auto& [id, v] : a)
    if (const auto it = b.find(id); it == b.end() || !(it->second == v)) out.insert(id);
  for (const auto& [id, v] : b)
    if (!a.contains(id)) out.insert(id);
}

struct MetaKeys {
  std::vector<ViewKey> out;
  void add(ViewKey k) {
    for (const ViewKey& have : out)
      if (have == k) return;
    out.push_back(std::move(k));
  }
  void add(K k, std::string id = {}) { add(ViewKey::of(k, std::move(id))); }
};

std::optional<store::Row> list_row(store::Connection& c, const std::string& id) {
  auto row = store::select_row_by_id(c, store::EntityKind::List, id);
  if (!row || !*row || (*row)->deleted_at) return std::nullopt;
  return std::move(**row);
}

// A store error reads as no import.
bool import_recorded(store::Connection& c) {
  auto record = store::get_device_value(c, store::kImportStateKey);
  return record && *record && store::read_import_state(**record).ok();
}

// A list's views: its list view, and the inbox view for the inbox.
void add_list(MetaKeys& k, store::Connection& c, const std::string& id) {
  k.add(K::List, id);
  if (const std::optional<store::Row> row = list_row(c, id); row && store::json_str(*row, "kind") == "inbox")
    k.add(K::Inbox);
}

}  // namespace

std::vector<ViewKey> sync_meta_views(store::Connection& c, const SyncMeta& before, const SyncMeta& after) {
  MetaKeys k;
  std::set<std::string> streams;
  differing_keys(before.streams, after.streams, streams);
  for (const std::string& id : streams) {
    add_list(k, c, id);
    k.add(K::ListSharing, id);
    if (shown_stream(before, id) != shown_stream(after, id)) k.add(K::Home);
    // A stream that comes or goes changes how the list's rows read: as the
    // list's row coming to be would.
    if (before.streams.contains(id) != after.streams.contains(id))
      if (std::optional<store::Row> row = list_row(c, id)) {
        const store::RowChange appeared{std::nullopt, std::move(*row)};
        for (ViewKey& v : changed_views(c, {&appeared, 1}, &after.streams)) k.add(std::move(v));
      }
  }
  std::set<std::string> synced;
  differing_keys(before.last_synced_at, after.last_synced_at, synced);
  for (const std::string& id : synced) {
    add_list(k, c, id);
    k.add(K::ListSharing, id);
  }
  if (older_pending(before) != older_pending(after)) {
    k.add(K::Inbox);
    k.add(K::AnyList);
  }
  std::set<std::string> marks;
  differing_keys(before.history, after.history, marks);
  bool history_moved = false;
  for (const std::string& key : marks) {
    if (history_done(before, key) == history_done(after, key)) continue;
    history_moved = true;
    // A load of older tasks asked for "inbox" keeps its mark under that key,
    // which the inbox's views read.
    if (key == "inbox") {
      k.add(K::Inbox);
      if (auto inbox = store::load_live_children(c, store::EntityKind::List, {store::RowColumn::Kind, "inbox"}))
        for (const store::Row& r : *inbox) k.add(K::List, r.id);
      continue;
    }
    add_list(k, c, key);
  }
  // The sync screen shows the account (its state, e-mail and last sync; the
  // outcome names settings, which shows it too, with it), the last error,
  // the older tier and each list's history and last sync time.
  if (before.account_state != after.account_state || before.user != after.user ||
      before.last_sync_at != after.last_sync_at || before.last_error != after.last_error ||
      before.upgrade_required != after.upgrade_required || !synced.empty() ||
      older_pending(before) != older_pending(after) || history_moved)
    k.add(K::Sync);
  // The first-run view offers an account while there is none.
  const auto anonymous = [](const SyncMeta& m) { return m.account_state == store::AccountState::Anonymous; };
  if (anonymous(before) != anonymous(after)) k.add(K::FirstRun);
  // The import card shows whether a finished import's changes are still on
  // their way, by the cursors.
  if (signed_in(before.account_state) != signed_in(after.account_state) ||
      (before.cursors != after.cursors && import_recorded(c)))
    k.add(K::Import);
  return std::move(k.out);
}

}  // namespace bx::changes
