#include "read/snapshot_patch.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "days/day_arith.h"
#include "read/task_rows.h"
#include "read/settings.h"
#include "read/snapshot_meta.h"
#include "store/key_values.h"
#include "store/sync_meta.h"

namespace bx::read {

namespace {

using store::EntityKind;

// Beyond this many tasks in one commit, and an eighth of the store, a whole
// load costs less than reading each again.
constexpr size_t kMostTouched = 256;

// A task the changes touch, and where its row stood before them, when its
// own row changed: from the first before-image (none when it was not live).
struct Touched {
  std::string id;
  bool own_row_changed = false;
  std::optional<std::string> was_at;  // the position before, for a live row
  bool was_live = false;
};

// The tasks the changes touch, in first-met order; none when a change
// reaches beyond tasks and their own rows.
std::optional<std::vector<Touched>> touched_tasks(std::span<const store::RowChange> changes) {
  std::vector<Touched> out;
  std::unordered_map<std::string, size_t> at;
  auto entry = [&](std::string id) -> Touched& {
    const auto [it, added] = at.try_emplace(id, out.size());
    if (added) out.push_back({std::move(id)});
    return out[it->second];
  };
  for (const store::RowChange& change : changes) {
    const store::Row& row = change.before ? *change.before : *change.after;
    switch (row.kind) {
      case EntityKind::Task: {
        Touched& t = entry(row.id);
        if (t.own_row_changed) break;
        t.own_row_changed = true;
        t.was_live = change.before && !change.before->deleted_at;
        if (t.was_live) t.was_at = store::json_str(*change.before, "position");
        break;
      }
      case EntityKind::Step:
      case EntityKind::TaskLabel:
      case EntityKind::TodayEntry:
      case EntityKind::Link:
      case EntityKind::Attachment:
      case EntityKind::TaskPersonal:
        for (const std::optional<store::Row>* image : {&change.before, &change.after})
          if (*image)
            if (auto id = store::json_str(**image, "task_id")) entry(std::move(*id));
        break;
      default: return std::nullopt;
    }
  }
  return out;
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

// The row of the task among those at the position; none when it is not
// there.
std::optional<uint32_t> index_of(const ScreenSnapshot& s, const std::string& id,
                                 const std::optional<std::string>& position) {
  for (size_t i = s.tasks.lower_bound({position, std::numeric_limits<int64_t>::min()});
       i < s.tasks.size() && s.tasks.place(i).position == position; ++i)
    if (s.tasks[i].id == id) return uint32_t(i);
  return std::nullopt;
}

void remove_row(ScreenSnapshot& s, uint32_t i, std::string_view yesterday) {
  index_task_row(s, i, false, yesterday);
  s.tasks.erase(i);
  shift(s.index, i + 1, -1);
}

void insert_row(ScreenSnapshot& s, TaskRow row, TaskPlace place, std::string_view yesterday) {
  const uint32_t i = uint32_t(s.tasks.lower_bound(place));
  shift(s.index, i, 1);
  s.tasks.insert(i, std::move(row), std::move(place));
  index_task_row(s, i, true, yesterday);
}

// Takes the settings, device values and sync metadata as the commit left
// them (a new task counts itself in the onboarding record, for one); false
// when the change reaches what the rows or groups were built from (the
// week's first day, the collapsed groups, the sync metadata's foundations).
store::StoreResult<bool> take_surroundings(store::Connection& c, ScreenSnapshot& s, SnapshotSources& src) {
  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  auto device = store::read_key_values(c, store::KeyValueTable::Device);
  if (!device) return err(std::move(device).error());
  auto meta = store::load_sync_meta(c);
  if (!meta) return err(std::move(meta).error());
  if (!take_sync_meta(s, std::move(*meta))) return false;
  if (*device != src.device) {
    DeviceSettings now = load_device_settings(*device);
    if (now.week_start != s.device.week_start || now.collapsed != s.device.collapsed) return false;
    s.device = std::move(now);
    src.device = std::move(*device);
  }
  if (*settings != src.settings) {
    s.synced = load_synced_settings(*settings);
    src.settings = std::move(*settings);
  }
  return true;
}

}  // namespace

store::StoreResult<Patch> patch_snapshot(store::Connection& c, const QueryContext& ctx, ScreenSnapshot& s,
                                         SnapshotSources& sources, std::span<const store::RowChange> changes) {
  const auto touched = touched_tasks(changes);
  if (!touched || (touched->size() > kMostTouched && touched->size() * 8 > s.tasks.size())) return Patch::Broad;
  auto taken = take_surroundings(c, s, sources);
  if (!taken) return err(std::move(taken).error());
  if (!*taken) return Patch::Broad;
  std::vector<std::string> entries;
  for (const store::RowChange& change : changes) {
    const store::Row& row = change.before ? *change.before : *change.after;
    if (row.kind == EntityKind::TodayEntry) entries.push_back(row.id);
  }
  if (auto st = reload_today_entries(c, sources.today, entries); !st) return err(std::move(st).error());
  if (touched->empty()) return Patch::Done;

  std::vector<std::string> ids;
  ids.reserve(touched->size());
  for (const Touched& t : *touched) ids.push_back(t.id);
  if (auto st = reload_task_personal(c, sources.overlays, ids); !st) return err(std::move(st).error());
  auto fresh =
      build_task_rows_of(c, ctx, ids, s.lists, s.labels, s.device.week_start, sources.overlays, &sources.today);
  if (!fresh) return err(std::move(fresh).error());
  std::unordered_map<std::string, uint32_t> fresh_at;
  for (uint32_t j = 0; j < fresh->size(); ++j) fresh_at.emplace((*fresh)[j].id, j);

  const std::string yesterday = days::add_days(s.today, -1);
  for (const Touched& t : *touched) {
    const auto now = fresh_at.find(t.id);
    // A task whose own row is unchanged stands where it stood, and was live
    // exactly when it is.
    const bool was_live = t.own_row_changed ? t.was_live : now != fresh_at.end();
    std::optional<uint32_t> old_at;
    if (was_live) {
      old_at = index_of(s, t.id, t.own_row_changed ? t.was_at : fresh->place(now->second).position);
      if (!old_at) return Patch::Broad;
    }
    if (old_at && now != fresh_at.end() && s.tasks.place(*old_at).position == fresh->place(now->second).position &&
        s.tasks.place(*old_at).rowid == fresh->place(now->second).rowid) {
      index_task_row(s, *old_at, false, yesterday);
      s.tasks[*old_at] = std::move((*fresh)[now->second]);
      index_task_row(s, *old_at, true, yesterday);
      continue;
    }
    if (old_at) remove_row(s, *old_at, yesterday);
    if (now != fresh_at.end()) insert_row(s, std::move((*fresh)[now->second]), fresh->place(now->second), yesterday);
  }
  s.search_texts = std::make_shared<LazySearchTexts>();
  return Patch::Done;
}

store::StoreResult<Patch> patch_sidebar(store::Connection& c, const QueryContext& ctx, ScreenSnapshot& s,
                                        SidebarSources& kept, std::span<const store::RowChange> changes) {
  const auto touched = touched_tasks(changes);
  if (!touched || (touched->size() > kMostTouched && touched->size() * 8 > kept.counts.size())) return Patch::Broad;
  auto taken = take_surroundings(c, s, kept.sources);
  if (!taken) return err(std::move(taken).error());
  if (!*taken) return Patch::Broad;
  if (touched->empty()) return Patch::Done;

  std::vector<std::string> ids;
  ids.reserve(touched->size());
  for (const Touched& t : *touched) ids.push_back(t.id);
  if (auto st = reload_task_personal(c, kept.sources.overlays, ids); !st) return err(std::move(st).error());
  // Their Today plans are read with them: no entries are kept.
  auto fresh = build_task_rows_of(c, ctx, ids, s.lists, s.labels, s.device.week_start, kept.sources.overlays);
  if (!fresh) return err(std::move(fresh).error());
  for (const std::string& id : ids) kept.counts.remove(s, id);
  for (size_t i = 0; i < fresh->size(); ++i) kept.counts.add(s, (*fresh)[i]);
  return Patch::Done;
}

}  // namespace bx::read
