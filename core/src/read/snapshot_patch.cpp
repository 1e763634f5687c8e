#include "read/snapshot_patch.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "days/day_arith.h"
#include "read/task_rows.h"
#include "store/key_values.h"
#include "store/sync_meta.h"

namespace bx::read {

namespace {

using store::EntityKind;

// Beyond this many tasks in one commit, and an eighth of the store, a whole
// load costs less than reading each again.
constexpr size_t kMostTouched = 256;

// The ids of the tasks the changes touch, in first-met order; none when a
// change reaches beyond tasks and their own rows.
std::optional<std::vector<std::string>> touched_tasks(std::span<const store::RowChange> changes) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  auto take = [&](std::optional<std::string> id) {
    if (id && seen.insert(*id).second) ids.push_back(std::move(*id));
  };
  for (const store::RowChange& change : changes)
    for (const std::optional<store::Row>* image : {&change.before, &change.after}) {
      if (!*image) continue;
      const store::Row& row = **image;
      switch (row.kind) {
        case EntityKind::Task: take(row.id); break;
        case EntityKind::Step:
        case EntityKind::TaskLabel:
        case EntityKind::TodayEntry:
        case EntityKind::Link:
        case EntityKind::Attachment:
        case EntityKind::TaskPersonal: take(store::json_str(row, "task_id")); break;
        default: return std::nullopt;
      }
    }
  return ids;
}

// Entries at or after `from` move by `delta`.
void shift(std::vector<uint32_t>& v, uint32_t from, int delta) {
  for (auto it = std::lower_bound(v.begin(), v.end(), from); it != v.end(); ++it) *it = uint32_t(int64_t(*it) + delta);
}
void shift(RowIndex& x, uint32_t from, int delta) {
  for (std::vector<uint32_t>* v : {&x.today, &x.starred, &x.planned, &x.done, &x.assigned}) shift(*v, from, delta);
  for (auto& [key, v] : x.by_list) shift(v, from, delta);
  for (auto& [key, v] : x.by_label) shift(v, from, delta);
}

std::optional<uint32_t> index_of(const ScreenSnapshot& s, const TaskPlace& place) {
  const auto it = std::lower_bound(s.places.begin(), s.places.end(), place, place_less);
  if (it == s.places.end() || it->rowid != place.rowid) return std::nullopt;
  return uint32_t(it - s.places.begin());
}

void remove_row(ScreenSnapshot& s, uint32_t i, std::string_view yesterday) {
  index_task_row(s, i, false, yesterday);
  s.tasks.erase(s.tasks.begin() + i);
  s.places.erase(s.places.begin() + i);
  shift(s.index, i + 1, -1);
}

void insert_row(ScreenSnapshot& s, TaskRow row, TaskPlace place, std::string_view yesterday) {
  const uint32_t i = uint32_t(std::lower_bound(s.places.begin(), s.places.end(), place, place_less) - s.places.begin());
  shift(s.index, i, 1);
  s.tasks.insert(s.tasks.begin() + i, std::move(row));
  s.places.insert(s.places.begin() + i, std::move(place));
  index_task_row(s, i, true, yesterday);
}

// Whether the commit left the settings, device values and sync metadata
// that the snapshot shows as they were.
store::StoreResult<bool> same_surroundings(store::Connection& c, const ScreenSnapshot& s, const SnapshotSources& src) {
  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  if (*settings != src.settings) return false;
  auto device = store::read_key_values(c, store::KeyValueTable::Device);
  if (!device) return err(std::move(device).error());
  if (*device != src.device) return false;
  auto meta = store::load_sync_meta(c);
  if (!meta) return err(std::move(meta).error());
  return *meta == s.meta;
}

}  // namespace

store::StoreResult<Patch> patch_snapshot(store::Connection& c, const QueryContext& ctx, ScreenSnapshot& s,
                                         SnapshotSources& sources, PlacesById& places,
                                         std::span<const store::RowChange> changes) {
  const auto ids = touched_tasks(changes);
  if (!ids || (ids->size() > kMostTouched && ids->size() * 8 > s.tasks.size())) return Patch::Broad;
  auto same = same_surroundings(c, s, sources);
  if (!same) return err(std::move(same).error());
  if (!*same) return Patch::Broad;
  if (ids->empty()) return Patch::Done;

  if (auto st = reload_task_personal(c, sources.overlays, *ids); !st) return err(std::move(st).error());
  auto fresh = build_task_rows_of(c, ctx, *ids, s.lists, s.labels, s.device.week_start, sources.overlays);
  if (!fresh) return err(std::move(fresh).error());
  std::unordered_map<std::string, uint32_t> fresh_at;
  for (uint32_t j = 0; j < fresh->rows.size(); ++j) fresh_at.emplace(fresh->rows[j].id, j);

  if (!places.made) {
    places.at.reserve(s.tasks.size());
    for (size_t i = 0; i < s.tasks.size(); ++i) places.at.insert_or_assign(s.tasks[i].id, s.places[i]);
    places.made = true;
  }
  const std::string yesterday = days::add_days(s.today, -1);
  for (const std::string& id : *ids) {
    std::optional<uint32_t> old_at;
    const auto old = places.at.find(id);
    if (old != places.at.end()) {
      old_at = index_of(s, old->second);
      if (!old_at) return Patch::Broad;
    }
    const auto now = fresh_at.find(id);
    if (old_at && now != fresh_at.end()) {
      const TaskPlace& place = fresh->places[now->second];
      if (place.rowid == old->second.rowid && place.position == old->second.position) {
        index_task_row(s, *old_at, false, yesterday);
        s.tasks[*old_at] = std::move(fresh->rows[now->second]);
        index_task_row(s, *old_at, true, yesterday);
        continue;
      }
    }
    if (old_at) {
      remove_row(s, *old_at, yesterday);
      places.at.erase(old);
    }
    if (now != fresh_at.end()) {
      places.at.insert_or_assign(id, fresh->places[now->second]);
      insert_row(s, std::move(fresh->rows[now->second]), std::move(fresh->places[now->second]), yesterday);
    }
  }
  s.search_texts = std::make_shared<LazySearchTexts>();
  return Patch::Done;
}

}  // namespace bx::read
