/*
 * Turns the snapshot into the sidebar model in three passes: smart lists, then group and list
 * rows, then labels. The home entries set the row order, and a group entry expands into its own
 * row followed by the rows of its lists. Groups and lists are numbered by separate counters that
 * run through the whole sidebar. Ids that match nothing in the snapshot are skipped.
 */
#include "read/home_view.h"

#include <algorithm>

namespace bx::read {

namespace {

using model::HomeRow;
using model::SmartList;

// A key that is not in the index means no open tasks, so it counts 0.
uint32_t count_in(const std::unordered_map<std::string, uint32_t>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

// Appends the row of a user or decisions list; any other list gets none.
void push_home_list_row(const ScreenSnapshot& s, uint32_t& list_counter, const std::string& id,
                        bool in_collapsed_group, std::vector<HomeRow>& rows) {
  const SnapList* list = find_list(s, id);
  // Returns before the counter moves, so skipped lists leave no gaps in the indexes.
  if (!list || list->kind == SnapListKind::Inbox) return;
  HomeRow row;
  row.kind = HomeRow::Kind::List;
  row.id = list->id;
  row.title = list->title;
  row.group_id = list->group_id;
  row.theme = list->theme;
  row.count = count_in(s.index.open_by_list, list->id);
  row.index = list_counter++;
  row.collapsed = in_collapsed_group;
  // A list in a collapsed group still gets a row and an index, so opening or closing a group does
  // not renumber the lists after it.
  row.shown = !in_collapsed_group;
  row.log = list->kind == SnapListKind::Decisions;
  row.shared = list->shared;
  row.role = list->role;
  rows.push_back(std::move(row));
}

}  // namespace

model::Home build_home_view(const ScreenSnapshot& s) {
  model::Home home;
  home.inbox_id = s.inbox_id;

  // Smart lists: enabled ones in their fixed order; some hide when empty.
  struct Candidate {
    SmartList list;
    bool enabled;
    bool may_hide;
  };
  // The order here is the order shown. Assigned depends on a shared list existing and stays
  // visible even at 0.
  const Candidate candidates[] = {
      {SmartList::Today, true, false},
      {SmartList::Important, s.synced.flag(Flag::ShowImportant), true},
      {SmartList::Planned, s.synced.flag(Flag::ShowPlanned), true},
      {SmartList::Assigned, s.any_list_shared, false},
      {SmartList::All, s.synced.flag(Flag::ShowAll), true},
      {SmartList::Completed, s.device.smart_completed, true},
      {SmartList::Inbox, true, false},
  };
  for (const Candidate& c : candidates) {
    if (!c.enabled) continue;
    uint32_t count;
    // Completed has its own counter. The others use the enumerator's value as the slot in
    // open_smart, except Inbox, which reads slot 5, so reordering SmartList would mix up the
    // counts.
    if (c.list == SmartList::Completed)
      count = s.index.done_count;
    else
      count = s.index.open_smart[c.list == SmartList::Inbox ? 5 : size_t(c.list)];
    if (c.may_hide && count == 0 && s.device.auto_hide_empty_smart_lists) continue;
    home.smart.push_back({c.list, count});
  }

  // Rows: groups and lists in home order; without groups, the lists alone.
  uint32_t group_counter = 0;
  uint32_t list_counter = 0;
  for (const HomeEntry& e : s.home) {
    if (e.kind == HomeEntry::Kind::List) {
      push_home_list_row(s, list_counter, e.id, false, home.rows);
      continue;
    }
    if (s.groups.empty()) continue;
    const auto g = std::find_if(s.groups.begin(), s.groups.end(), [&](const SnapGroup& x) { return x.id == e.id; });
    if (g == s.groups.end()) continue;
    HomeRow row;
    row.kind = HomeRow::Kind::Group;
    row.id = g->id;
    row.title = g->title;
    // Counts lists, not tasks, with the same test push_home_list_row uses, so the number matches
    // the rows that follow.
    row.count = uint32_t(std::count_if(g->list_ids.begin(), g->list_ids.end(), [&](const std::string& id) {
      const SnapList* l = find_list(s, id);
      return l && l->kind != SnapListKind::Inbox;
    }));
    row.index = group_counter++;
    row.collapsed = g->collapsed;
    row.shown = true;
    // Set only while the group is open; a collapsed group without lists does not get it.
    row.empty_group = row.count == 0 && !g->collapsed;
    home.rows.push_back(std::move(row));
    for (const std::string& id : g->list_ids) push_home_list_row(s, list_counter, id, g->collapsed, home.rows);
  }

  for (const SnapLabel& l : s.labels) home.labels.push_back({l.id, l.name, l.color, count_in(s.index.open_by_label, l.id)});
  return home;
}

}  // namespace bx::read
