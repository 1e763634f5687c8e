/*
 * Loads the snapshot the views read and keeps its row index and sidebar counts in step as tasks
 * change. Settings, overlays, lists, groups and labels are loaded first, because the task rows are
 * built from them; each row is then indexed. The index holds positions in s.lists and s.tasks, not
 * pointers, so those vectors must keep their order while it is in use. SidebarCounts maintains the
 * counts alone: it remembers what each task added, so that can be taken back without the old row.
 */
#include "read/snapshot.h"

#include <algorithm>
#include <unordered_set>

#include "days/day_arith.h"
#include "read/columns.h"
#include "read/membership.h"
#include "read/orderings.h"
#include "read/task_rows.h"
#include "read/text.h"
#include "store/key_values.h"
#include "store/live_rows.h"

namespace bx::read {

namespace {

using store::EntityKind;
using store::json_str;
using store::Row;

// The user's own star and reminder of each task, in storage order: of every
// task, or of one.
#define BX_TASK_PERSONAL_COLUMNS "task_id, is_starred, reminder_at, reminder_on"
// Both projections share one column list because take_task_personal reads by position: 0 is the
// task id, 1 the star, 2 the reminder time and 3 whether it is on.
const store::LiveProjection& task_personal_columns() {
  static const store::LiveProjection p(EntityKind::TaskPersonal, BX_TASK_PERSONAL_COLUMNS,
                                       store::LiveProjection::Order::Storage);
  return p;
}
const store::LiveProjection& task_personal_of_task() {
  static const store::LiveProjection p(EntityKind::TaskPersonal, BX_TASK_PERSONAL_COLUMNS, store::RowColumn::TaskId,
                                       store::LiveProjection::Order::Storage);
  return p;
}
#undef BX_TASK_PERSONAL_COLUMNS

// The last row of a task wins.
void take_task_personal(PersonalOverlays& o, const store::ResultRow& r) {
  // A row without a task id is skipped. TaskPersonal takes the reminder's flag before its time,
  // hence column 3 before column 2.
  auto task_id = text_column(r, 0);
  if (!task_id) return;
  o.tasks.insert_or_assign(std::move(*task_id), TaskPersonal{bool_column(r, 1), bool_column(r, 3), text_column(r, 2)});
}

std::optional<std::string> text_field(const store::FieldMap& m, std::string_view key) {
  const json::Value* v = m.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A missing or unknown kind makes an ordinary user list, so such a list still shows.
SnapListKind list_kind_of(const Row& row) {
  const auto kind = json_str(row, "kind");
  if (kind == "inbox") return SnapListKind::Inbox;
  if (kind == "decisions") return SnapListKind::Decisions;
  return SnapListKind::User;
}

// Carries the two positions beside the entry for the sort of the home entries. They are dropped
// once the order is known.
struct HomeCandidate {
  HomeEntry entry;
  std::optional<std::string> home_position;
  std::optional<std::string> own_position;
};

// Keeps v in ascending order. A full build adds rows in rising order and so appends; a later
// change inserts in place, as 3 into {1, 5} gives {1, 3, 5}. Adding does not look for i first, so
// a row must be added once only, while removing an absent one does nothing.
void enter(std::vector<uint32_t>& v, uint32_t i, bool add) {
  if (add) {
    if (v.empty() || v.back() < i) {
      v.push_back(i);
    } else {
      v.insert(std::lower_bound(v.begin(), v.end(), i), i);
    }
    return;
  }
  const auto it = std::lower_bound(v.begin(), v.end(), i);
  if (it != v.end() && *it == i) v.erase(it);
}

// Map entries go when they empty, as a whole build never makes empty ones.
void enter(std::unordered_map<std::string, std::vector<uint32_t>>& map, const std::string& key, uint32_t i, bool add) {
  auto& v = map[key];
  enter(v, i, add);
  if (v.empty()) map.erase(key);
}
// The counting form, where the row number is unused. Only what was added may be removed: taking
// one from a key that is absent would wrap the unsigned count around instead of stopping at zero.
void enter(std::unordered_map<std::string, uint32_t>& map, const std::string& key, uint32_t, bool add) {
  uint32_t& n = map[key];
  n = add ? n + 1 : n - 1;
  if (n == 0) map.erase(key);
}

}  // namespace

// The id is copied into task_of before it is moved into by_task. An older mark with the same entry
// id is not replaced, so a changed entry has to be removed before it is added again.
void TodayMarks::add(std::string task_id, Mark mark) {
  task_of.insert_or_assign(mark.id, task_id);
  by_task[std::move(task_id)].push_back(std::move(mark));
}

// Works from the entry id alone: task_of gives the task whose marks hold it. An unknown id is
// ignored, and a task left without marks loses its by_task entry.
void TodayMarks::remove(const std::string& entry_id) {
  const auto task = task_of.find(entry_id);
  if (task == task_of.end()) return;
  const auto marks = by_task.find(task->second);
  if (marks != by_task.end()) {
    std::erase_if(marks->second, [&](const Mark& m) { return m.id == entry_id; });
    if (marks->second.empty()) by_task.erase(marks);
  }
  task_of.erase(task);
}

// The user's own placement of the list wins. An overlay row without a position falls back to the
// list's own.
std::optional<std::string> position_of(const PersonalOverlays& o, const std::string& list_id,
                                       const std::optional<std::string>& own_position) {
  if (const auto it = o.lists.find(list_id); it != o.lists.end() && it->second.position) return it->second.position;
  return own_position;
}

// A stream counts as an overlay even when the user has no personal row for the list. The loader
// then ignores the group stored on the list itself.
bool list_has_overlay(const PersonalOverlays& o, const std::string& list_id) {
  return o.streams.contains(list_id) || o.lists.contains(list_id);
}

// The pointer refers into o.members and lasts only as long as that entry is unchanged. It is null
// when the list or the user is unknown.
const std::string* member_display_name(const PersonalOverlays& o, const std::string& list_id,
                                       std::string_view user_id) {
  const auto it = o.members.find(list_id);
  if (it == o.members.end()) return nullptr;
  for (const store::ListMember& m : it->second)
    if (m.user_id == user_id) return &m.display_name;
  return nullptr;
}

std::vector<MemberItem> clone_members(const std::vector<store::ListMember>& members) {
  std::vector<MemberItem> out;
  out.reserve(members.size());
  for (const store::ListMember& m : members) out.push_back({m.user_id, m.display_name, m.role, m.joined_at, m.access_epoch});
  return out;
}

// Each list appears once, at the first place that names it: the inbox, then the home entries with
// groups opened out in their place, whether collapsed or not. The last loop picks up lists no home
// entry reached. The pointers refer into s.lists.
std::vector<const SnapList*> lists_in_sidebar_order(const ScreenSnapshot& s) {
  std::vector<const SnapList*> out;
  std::unordered_set<std::string_view> taken;
  auto take = [&](const SnapList* l) {
    if (l && taken.insert(l->id).second) out.push_back(l);
  };
  for (const SnapList& l : s.lists)
    if (l.kind == SnapListKind::Inbox) take(&l);
  for (const HomeEntry& e : s.home) {
    if (e.kind == HomeEntry::Kind::List) {
      take(find_list(s, e.id));
      continue;
    }
    for (const SnapGroup& g : s.groups)
      if (g.id == e.id) {
        for (const std::string& id : g.list_ids) take(find_list(s, id));
        break;
      }
  }
  for (const SnapList& l : s.lists) take(&l);
  return out;
}

// Reads the index, so it finds nothing until the loader has filled s.index.lists at its end.
const SnapList* find_list(const ScreenSnapshot& s, std::string_view id) {
  if (const auto it = s.index.lists.find(std::string(id)); it != s.index.lists.end()) return &s.lists[it->second];
  return nullptr;
}

const SnapLabel* find_label(const ScreenSnapshot& s, std::string_view id) {
  for (const SnapLabel& l : s.labels)
    if (l.id == id) return &l;
  return nullptr;
}

store::StoreResult<PersonalOverlays> load_personal_overlays(store::Connection& c, const store::SyncMeta& meta) {
  PersonalOverlays o;
  // An empty id is treated like no user, so user_id stays unset in both cases.
  if (meta.user && !meta.user->id.empty()) o.user_id = meta.user->id;
  o.streams = meta.streams;
  auto members = store::load_all_members(c);
  if (!members) return err(std::move(members).error());
  o.members = std::move(*members);
  auto lists = store::load_live_rows(c, EntityKind::ListPersonal);
  if (!lists) return err(std::move(lists).error());
  for (const Row& r : *lists) {
    ListPersonal p{json_str(r, "group_id"), json_str(r, "position"), json_str(r, "sort_by"), json_str(r, "sort_dir")};
    // Rows without a "list_id" are filed under their own id.
    o.lists.insert_or_assign(json_str(r, "list_id").value_or(r.id), std::move(p));
  }
  auto st = store::for_each_live(c, task_personal_columns(), [&](const store::ResultRow& r) { take_task_personal(o, r); });
  if (!st) return err(std::move(st).error());
  return o;
}

store::StoreStatus reload_task_personal(store::Connection& c, PersonalOverlays& o, std::span<const std::string> task_ids) {
  for (const std::string& id : task_ids) {
    // Erased first, so a task whose personal row is gone ends up without an overlay instead of
    // keeping the old one. On an error the tasks before this one are already reloaded and the
    // later ones are not.
    o.tasks.erase(id);
    auto st = store::for_each_live(c, task_personal_of_task(), id, [&](const store::ResultRow& r) { take_task_personal(o, r); });
    if (!st) return st;
  }
  return Ok{};
}

// Removing repeats the tests made when adding, so the row, s.today and yesterday must be the same
// in both calls. To change a row, call with add false, change it, then call with add true.
void index_task_row(ScreenSnapshot& s, uint32_t i, bool add, std::string_view yesterday) {
  RowIndex& x = s.index;
  const TaskRow& r = s.tasks[i];
  if (r.in_today) enter(x.today, i, add);
  if (r.is_starred) enter(x.starred, i, add);
  if (r.due_bucket != DueBucket::None) enter(x.planned, i, add);
  if (r.is_done) enter(x.done, i, add);
  if (r.assignee_user_id) enter(x.assigned, i, add);
  // This holds done rows as well as open ones; the open counts per list are kept by
  // count_task_row.
  enter(x.by_list, r.list_id, i, add);
  for (const std::string& label : r.label_ids) enter(x.by_label, label, i, add);
  count_task_row(s, r, add);
  if (suggestion_section(r, s.today, yesterday))
    x.suggestion_count = add ? x.suggestion_count + 1 : x.suggestion_count - 1;
}

namespace {

// The smart keys an open row belongs to, bit k for kSmartKeys[k].
// The rule of row_in_view for each key, taken apart so that counting every
// task compares no key texts.
uint8_t smart_bits(const ScreenSnapshot& s, const TaskRow& r) {
  // The bit numbers below are fixed by hand, so reordering kSmartKeys must stop the build here and
  // not mix up the counts.
  static_assert(std::size(kSmartKeys) == 6 && kSmartKeys[0] == "today" && kSmartKeys[1] == "important" &&
                kSmartKeys[2] == "planned" && kSmartKeys[3] == "assigned" && kSmartKeys[4] == "all" &&
                kSmartKeys[5] == "inbox");
  // Every open row belongs to "all". A starred inbox row with nothing else set gives 16 + 2 + 32 =
  // 50.
  unsigned bits = 1u << 4;
  if (r.in_today) bits |= 1u << 0;
  if (r.is_starred) bits |= 1u << 1;
  if (r.due_bucket != DueBucket::None) bits |= 1u << 2;
  // The cheap test comes first, so unassigned rows never reach the general view rule.
  if (r.assignee_user_id && row_in_view(s, r, "assigned")) bits |= 1u << 3;
  if (r.list_id.str() == s.inbox_id) bits |= 1u << 5;
  return uint8_t(bits);
}

// All but the count of the open task's list, which the caller keeps.
void count_parts(RowIndex& x, bool done, uint8_t smart, std::span<const std::string> label_ids, bool add) {
  // A done row counts here and nowhere else: the smart, label and list counts cover open rows
  // only.
  if (done) {
    x.done_count = add ? x.done_count + 1 : x.done_count - 1;
    return;
  }
  for (size_t k = 0; k < std::size(kSmartKeys); ++k)
    if (smart & (1u << k)) x.open_smart[k] = add ? x.open_smart[k] + 1 : x.open_smart[k] - 1;
  for (const std::string& label : label_ids) enter(x.open_by_label, label, 0, add);
}

}  // namespace

void count_task_row(ScreenSnapshot& s, const TaskRow& r, bool add) {
  count_parts(s.index, r.is_done, r.is_done ? 0 : smart_bits(s, r), r.label_ids, add);
  if (!r.is_done) enter(s.index.open_by_list, r.list_id, 0, add);
}

// Copies the id into a large block and returns a view of it, so the many ids need no allocation
// each. Growing blocks_ moves only the pointers, so earlier views stay valid. When an id does not
// fit, the rest of the block is given up; one longer than 64 KiB gets a block of its own size.
// With 36-byte ids a block holds 1820.
std::string_view SidebarCounts::keep_id(std::string_view id) {
  constexpr size_t kBlock = 64 * 1024;
  if (free_size_ < id.size()) {
    const size_t size = std::max(kBlock, id.size());
    blocks_.push_back(std::make_unique<char[]>(size));
    free_ = blocks_.back().get();
    free_size_ = size;
  }
  std::copy(id.begin(), id.end(), free_);
  const std::string_view kept(free_, id.size());
  free_ += id.size();
  free_size_ -= id.size();
  return kept;
}

uint32_t SidebarCounts::list_number(const SharedText& list_id) {
  const std::string& text = list_id.str();
  // Rows of one list usually share a text object, so its address finds the number without hashing
  // the text. An address can be reused once its text is freed, so the stored text is compared too;
  // on a mismatch the lookup by text decides and the address is entered anew.
  if (const auto it = list_at_.find(&text); it != list_at_.end() && lists_[it->second] == text) return it->second;
  const auto [at, added] = list_numbers_.try_emplace(text, uint32_t(lists_.size()));
  if (added) lists_.push_back(text);
  list_at_.insert_or_assign(&text, at->second);
  return at->second;
}

// Records all that a row adds to the counts, so it can be subtracted after the row has changed or
// gone. For a done row the flag is enough.
SidebarCounts::Share SidebarCounts::share_of(ScreenSnapshot& s, const TaskRow& r) {
  Share share;
  share.done = r.is_done;
  if (!share.done) {
    share.smart = smart_bits(s, r);
    share.list = list_number(r.list_id);
    share.label_ids = r.label_ids;
  }
  return share;
}

void SidebarCounts::count(ScreenSnapshot& s, const Share& share, bool add) {
  count_parts(s.index, share.done, share.smart, share.label_ids, add);
  if (!share.done) enter(s.index.open_by_list, lists_[share.list], 0, add);
}

// For the first pass over the tasks. Open counts per list are gathered by list number and reach
// the snapshot only in finish_read, which saves a map lookup by text for each row. A repeated task
// is not noticed here, and all of these calls must come before the first add or remove, since
// index takes in the shares only once.
void SidebarCounts::add_read(ScreenSnapshot& s, const TaskRow& r) {
  Share share = share_of(s, r);
  count_parts(s.index, share.done, share.smart, share.label_ids, true);
  if (!share.done) {
    // List number 3 needs four counters; the new ones start at zero.
    if (read_open_.size() <= share.list) read_open_.resize(share.list + 1);
    ++read_open_[share.list];
  }
  share.id = keep_id(r.id);
  shares_.push_back(std::move(share));
}

// Clearing the counters makes a second call harmless, so add and remove can both call it. Zero
// counters are skipped, as they would leave empty entries in the map.
void SidebarCounts::finish_read(ScreenSnapshot& s) {
  for (uint32_t n = 0; n < read_open_.size(); ++n)
    if (read_open_[n] != 0) s.index.open_by_list[lists_[n]] += read_open_[n];
  read_open_.clear();
}

// Built on the first change, so a snapshot that is only read never pays for it. It runs before any
// share is removed, so no freed slot can be among those entered.
void SidebarCounts::index() {
  if (std::exchange(indexed_, true)) return;
  slots_.reserve(shares_.size());
  for (uint32_t i = 0; i < shares_.size(); ++i) slots_.emplace(shares_[i].id, i);
}

// Removing the task first makes this a replacement as well: an updated row gives back its old
// share before the new one is counted, and the emplace below finds its key free.
void SidebarCounts::add(ScreenSnapshot& s, const TaskRow& r) {
  finish_read(s);
  remove(s, r.id);
  Share share = share_of(s, r);
  count(s, share, true);
  share.id = keep_id(r.id);
  uint32_t slot = uint32_t(shares_.size());
  if (free_slots_.empty()) {
    shares_.push_back(std::move(share));
  } else {
    slot = free_slots_.back();
    free_slots_.pop_back();
    shares_[slot] = std::move(share);
  }
  slots_.emplace(shares_[slot].id, slot);
}

void SidebarCounts::remove(ScreenSnapshot& s, std::string_view task_id) {
  finish_read(s);
  index();
  const auto it = slots_.find(task_id);
  if (it == slots_.end()) return;
  // The share is subtracted before it is cleared, since the subtraction needs its recorded values.
  // The slot number is taken from the iterator before the entry is erased.
  Share& share = shares_[it->second];
  count(s, share, false);
  share = Share{};
  free_slots_.push_back(it->second);
  slots_.erase(it);
}

// Loads everything but the task rows. The first failed read ends the load with its error, and
// sources is filled only at the end, so a failure leaves it as it was.
store::StoreResult<ScreenSnapshot> load_snapshot_surroundings(store::Connection& c, const QueryContext& ctx,
                                                              SnapshotSources& sources) {
  ScreenSnapshot s;
  // 1-2. Settings.
  auto settings = store::read_key_values(c, store::KeyValueTable::Settings);
  if (!settings) return err(std::move(settings).error());
  auto device = store::read_key_values(c, store::KeyValueTable::Device);
  if (!device) return err(std::move(device).error());
  s.synced = load_synced_settings(*settings);
  s.device = load_device_settings(*device);

  // 3. Overlays, from the sync metadata and the user's own rows.
  auto meta = store::load_sync_meta(c);
  if (!meta) return err(std::move(meta).error());
  s.meta = std::move(*meta);
  auto overlays = load_personal_overlays(c, s.meta);
  if (!overlays) return err(std::move(overlays).error());

  // 4. Groups, lists and home entries.
  auto groups = store::load_live_rows(c, EntityKind::Group);
  if (!groups) return err(std::move(groups).error());
  auto lists = store::load_live_rows(c, EntityKind::List);
  if (!lists) return err(std::move(lists).error());
  auto home_rows = store::load_live_rows(c, EntityKind::Home);
  if (!home_rows) return err(std::move(home_rows).error());

  // 5. Home positions by the id of the group or list placed.
  std::unordered_map<std::string, std::string> home_positions;
  // Rows without a position are left out, so their group or list counts as having no home
  // position.
  for (const Row& r : *home_rows)
    if (auto p = json_str(r, "position")) home_positions.emplace(r.id, std::move(*p));
  auto home_position = [&](const std::string& id) -> std::optional<std::string> {
    const auto it = home_positions.find(id);
    if (it == home_positions.end()) return std::nullopt;
    return it->second;
  };

  // 6. Lists in store order.
  std::unordered_set<std::string> group_ids;
  for (const Row& g : *groups) group_ids.insert(g.id);
  for (const Row& r : *lists) {
    SnapList l;
    l.id = r.id;
    l.title = json_str(r, "title").value_or(std::string());
    l.row_id = SharedText(l.id);
    l.row_title = SharedText(l.title);
    l.kind = list_kind_of(r);
    const auto personal = overlays->lists.find(r.id);
    std::optional<std::string> group_id;
    // With an overlay only the user's own group counts, even when it names none: a shared list
    // does not take the group stored on the list itself.
    if (list_has_overlay(*overlays, r.id)) {
      if (personal != overlays->lists.end()) group_id = personal->second.group_id;
    } else {
      group_id = json_str(r, "group_id");
    }
    // The inbox never joins a group. A group that is not among the live ones is dropped, which
    // leaves the list a home entry of its own in step 7.
    if (l.kind != SnapListKind::Inbox && group_id && group_ids.contains(*group_id)) l.group_id = std::move(group_id);
    l.theme = text_field(r.fields, "theme");
    if (!l.theme) l.theme = text_field(r.extra, "theme");
    if (const auto m = overlays->members.find(r.id); m != overlays->members.end()) l.members = m->second;
    if (personal != overlays->lists.end()) {
      l.sort_by = personal->second.sort_by;
      l.sort_dir = personal->second.sort_dir;
    }
    if (const auto t = s.meta.last_synced_at.find(r.id); t != s.meta.last_synced_at.end()) l.last_synced_at = t->second;
    if (const auto st = s.meta.streams.find(r.id); st != s.meta.streams.end()) {
      l.shared = st->second.shared;
      l.role = st->second.role;
    }
    l.position = position_of(*overlays, r.id, json_str(r, "position"));
    s.lists.push_back(std::move(l));
  }

  // 7. Home entries in home order; the lists in list position order.
  std::vector<HomeCandidate> home;
  for (const Row& g : *groups)
    home.push_back({{HomeEntry::Kind::Group, g.id}, home_position(g.id), json_str(g, "position")});
  for (const SnapList& l : s.lists)
    if (l.kind != SnapListKind::Inbox && !l.group_id)
      home.push_back({{HomeEntry::Kind::List, l.id}, home_position(l.id), l.position});
  stable_sort_by(home, home_entry_less<HomeCandidate>);
  for (HomeCandidate& h : home) s.home.push_back(std::move(h.entry));
  // The pointers refer into s.lists, so all the lists must be in place before this. The stable
  // sort keeps store order among equal positions.
  std::vector<const SnapList*> by_position;
  for (const SnapList& l : s.lists) by_position.push_back(&l);
  stable_sort_by(by_position,
                 [](const SnapList* a, const SnapList* b) { return present_first_less(a->position, b->position); });

  // 8. Groups in store order with their lists.
  for (const Row& g : *groups) {
    SnapGroup group{g.id, json_str(g, "title").value_or(std::string()), {}, false};
    for (const SnapList* l : by_position)
      if (l->group_id == g.id) group.list_ids.push_back(l->id);
    group.collapsed = std::find(s.device.collapsed.begin(), s.device.collapsed.end(), g.id) != s.device.collapsed.end();
    s.groups.push_back(std::move(group));
  }

  // 9. Labels in label order.
  auto labels = store::load_live_rows(c, EntityKind::Label);
  if (!labels) return err(std::move(labels).error());
  for (const Row& r : *labels) {
    SnapLabel l{r.id, json_str(r, "name").value_or(std::string()), json_str(r, "color"), {}};
    l.sort_name = lower_case(l.name);
    s.labels.push_back(std::move(l));
  }
  stable_sort_by(s.labels, label_less<SnapLabel>);

  // 10. The inbox: the first list stored with that kind.
  for (const Row& r : *lists)
    if (json_str(r, "kind") == "inbox") {
      s.inbox_id = r.id;
      break;
    }

  // 11. The rest but the task rows.
  s.any_list_shared = std::any_of(s.lists.begin(), s.lists.end(), [](const SnapList& l) { return l.shared; });
  s.today = ctx.today;
  s.user_id = overlays->user_id;
  // Filled once the lists are complete, as it stores their positions; find_list depends on it.
  for (uint32_t i = 0; i < s.lists.size(); ++i) s.index.lists.emplace(s.lists[i].id, i);
  // Moved out last, because the steps above still read the overlays and user_id was copied from
  // them.
  sources.overlays = std::move(*overlays);
  sources.settings = std::move(*settings);
  sources.device = std::move(*device);
  return s;
}

// Without sources the overlays are loaded into a local and dropped on return, and the row builder
// gets no place to leave its today marks.
store::StoreResult<ScreenSnapshot> load_screen_snapshot(store::Connection& c, const QueryContext& ctx,
                                                        SnapshotSources* sources) {
  SnapshotSources own;
  SnapshotSources& src = sources ? *sources : own;
  auto s = load_snapshot_surroundings(c, ctx, src);
  if (!s) return s;
  // 12. Task rows.
  auto tasks = build_task_rows(c, ctx, s->lists, s->labels, s->device.week_start, src.overlays,
                               sources ? &sources->today : nullptr);
  if (!tasks) return err(std::move(tasks).error());
  s->tasks = std::move(*tasks);
  const std::string yesterday = days::add_days(s->today, -1);
  // Rising row numbers let each index vector grow at its end, without inserts in the middle.
  for (uint32_t i = 0; i < s->tasks.size(); ++i) index_task_row(*s, i, true, yesterday);
  return s;
}

}  // namespace bx::read
