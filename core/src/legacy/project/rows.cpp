/*
 * Turns a Project into rows keyed by entity kind and id, with position keys in place of the older
 * orders. build_legacy_project makes the rows of groups, lists, labels, tasks, steps, task labels
 * and today entries. project_entity_rows calls it, then adds local columns, link and home rows,
 * and the settings and device objects. Both work on one ProjectContext, whose label and member ids
 * are reused where known and extended where not. A failed key run ends the build with its error
 * text, and ids added to the context by then stay there.
 */
#include "legacy/project/rows.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "hlc/iso_time.h"
#include "store/entity_kinds.h"

namespace bx::legacy {

namespace {

using store::EntityKind;
using store::FieldMap;

// Indexes 0..n-1 ordered by (position, index).
template <class T>
std::vector<size_t> by_position(const std::vector<T>& items, auto position_of) {
  // Sorting indexes leaves the items untouched, and the stable sort keeps file order on ties:
  // positions 2, 1, 1 give the order 1, 2, 0. Numeric positions must not be NaN, which would break
  // the comparison; the field rules store finite numbers only.
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return position_of(items[a]) < position_of(items[b]); });
  return order;
}

// Keys for ids in the wanted order, asking the context for current keys.
ProjectResult<position::PositionMap> keys_for(const std::vector<std::string>& ids,
                                              std::string_view entity, const ProjectContext& ctx) {
  const position::PositionLookup lookup = [&](std::string_view id) -> std::optional<std::string> {
    // Without a lookup in the context no id has a current key, and the whole run is keyed from its
    // order alone.
    if (!ctx.position_lookup) return std::nullopt;
    return ctx.position_lookup(entity, id);
  };
  auto keys = position::positions_between(ids, lookup, ctx.suffix_source);
  if (!keys) return err(std::string(position::fmt_position_error(keys.error())));
  return std::move(*keys);
}

// Every id asked for is one the map was made from; the empty key is only a
// guard against a data set that breaks that (it never throws).
const std::string& key_of(const position::PositionMap& keys, const std::string& id) {
  // Static because the function returns a reference, which must stay valid after the call. In the
  // other case the reference points into the map, so the map has to outlive its use.
  static const std::string none;
  const auto it = keys.find(id);
  return it == keys.end() ? none : it->second;
}

json::Value optional_time_text(const std::optional<int64_t>& ms) {
  return ms ? json::Value(hlc::format_iso_time_ms(*ms)) : json::Value();
}

template <class T>
json::Value optional_value(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

// Names a row by what it joins instead of by its id: "task_label", "t1" and "l1" give
// "task_label:t1|l1". The context's member ids are looked up by this text, so its form must match
// the keys already held there.
std::string natural_key(std::string_view entity, std::string_view first, std::string_view second) {
  std::string k;
  k.reserve(entity.size() + first.size() + second.size() + 2);
  k.append(entity).append(":").append(first).append("|").append(second);
  return k;
}

// Steps 1 to 2: groups, then lists with one run of keys per group.
ProjectResult<bool> add_groups_and_lists(const Project& p, ProjectContext& ctx,
                                         ProjectedRows& out) {
  std::vector<std::string> ids;
  for (size_t i : by_position(p.groups, [](const LegacyGroup& g) { return g.position; }))
    ids.push_back(p.groups[i].id);
  auto group_keys = keys_for(ids, "group", ctx);
  if (!group_keys) return err(std::move(group_keys).error());
  // Rows go in by file order, since the sorted order lives in the keys. A repeated id replaces the
  // earlier row in place.
  for (const LegacyGroup& g : p.groups)
    insert_projected_row(out, EntityKind::Group, g.id,
                         {{"title", g.title}, {"position", key_of(*group_keys, g.id)}});

  // The run without a group comes first and covers the lists outside any group; then follows one
  // run per group. Keys are therefore comparable within one group, not across groups.
  std::vector<std::optional<std::string>> group_runs{std::nullopt};
  for (const LegacyGroup& g : p.groups) group_runs.emplace_back(g.id);
  position::PositionMap list_keys;
  for (const auto& group : group_runs) {
    const std::vector<const LegacyList*> lists = lists_in_group(p, group);
    std::vector<size_t> order(lists.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return lists[a]->position < lists[b]->position; });
    ids.clear();
    for (size_t i : order) ids.push_back(lists[i]->id);
    auto keys = keys_for(ids, "list", ctx);
    if (!keys) return err(std::move(keys).error());
    // A list has a single group value, so the runs can be merged into one map by list id.
    for (auto& [id, key] : *keys) list_keys[id] = std::move(key);
  }
  for (const LegacyList& l : p.lists)
    insert_projected_row(out, EntityKind::List, l.id,
                         {{"title", l.title},
                          {"kind", l.kind},
                          {"group_id", optional_value(l.group_id)},
                          {"position", key_of(list_keys, l.id)}});
  return true;
}

// Step 3: one run of keys per list id, in order of first occurrence.
ProjectResult<position::PositionMap> task_keys(const Project& p, const ProjectContext& ctx) {
  // Tasks carry no older position, so their order in the file is their order within a list. Tasks
  // a in L1, b in L2 and c in L1 give the runs [a, c] and [b].
  OrderedMap<std::vector<std::string>> by_list;
  for (const LegacyTask& t : p.tasks) {
    if (auto* v = by_list.find(t.list_id))
      v->push_back(t.id);
    else
      by_list.insert(t.list_id, {t.id});
  }
  position::PositionMap all;
  for (const auto& [list, ids] : by_list) {
    auto keys = keys_for(ids, "task", ctx);
    if (!keys) return err(std::move(keys).error());
    for (auto& [id, key] : *keys) all[id] = std::move(key);
  }
  return all;
}

}  // namespace

void insert_projected_row(ProjectedRows& rows, EntityKind kind, std::string id, FieldMap fields) {
  // The key is built before the id is moved into the row; the other way round it would be made
  // from a moved-from string.
  std::string key = store::entity_key(store::entity_kind_name(kind), id);
  rows.insert(std::move(key), ProjectedRow{kind, std::move(id), std::move(fields)});
}

std::vector<const LegacyList*> lists_in_group(const Project& p,
                                              const std::optional<std::string>& group_id) {
  // The pointers refer into p.lists and hold as long as that vector is not changed. An empty group
  // id matches just the lists that have none.
  std::vector<const LegacyList*> out;
  for (const LegacyList& l : p.lists)
    if (l.group_id == group_id) out.push_back(&l);
  return out;
}

// The older format has no separate switch for reminders, so "reminder_on" is derived from whether
// a time is present. The creation time, anchor day and next id are left out here;
// project_entity_rows stores them as local columns.
FieldMap legacy_task_fields(const LegacyTask& t, const std::string& position) {
  return {
      {"list_id", t.list_id},
      {"title", t.title},
      {"note", t.note},
      {"is_starred", t.starred},
      {"is_done", t.done},
      {"completed_at", optional_time_text(t.completed_at)},
      {"due_date", optional_value(t.due_date)},
      {"reminder_at", optional_time_text(t.reminder_at)},
      {"reminder_on", t.reminder_at.has_value()},
      {"recurrence_rrule", optional_value(t.repeat)},
      {"position", position},
      {"source_agent", optional_value(t.source_agent)},
      {"source_project", optional_value(t.source_project)},
  };
}

std::string label_id_for_name(ProjectContext& ctx, std::string_view name, ids::IdSource& ids,
                              std::string_view task_id) {
  std::vector<std::string_view> known;
  for (const auto& [id, n] : ctx.label_names)
    if (n == name) known.push_back(id);
  // Registering the new id under its name makes the next call with that name find it, so one build
  // does not create a second label for the same text.
  if (known.empty()) {
    std::string id = ids.new_entity_id();
    ctx.label_names.insert(id, std::string(name));
    return id;
  }
  // Several labels may share a name. The one this task is already joined to wins, so its existing
  // membership is reused; otherwise the smallest id is taken, which does not depend on the order
  // of the map. With ids b and a for one name, a task joined to b gets b, any other gets a.
  std::sort(known.begin(), known.end());
  for (std::string_view id : known)
    if (ctx.member_ids.contains(natural_key("task_label", task_id, id))) return std::string(id);
  return std::string(known.front());
}

std::string member_id_for_key(ProjectContext& ctx, std::string_view key, ids::IdSource& ids) {
  // A known key gives back its stored id, so projecting the same membership again with this
  // context leads to the same row.
  if (const std::string* id = ctx.member_ids.find(key)) return *id;
  std::string id = ids.new_entity_id();
  ctx.member_ids.insert(std::string(key), id);
  return id;
}

std::vector<std::pair<std::string, std::string_view>> home_entries(const Project& p) {
  struct Entry {
    std::string id;
    std::string_view kind;
    double position;
  };
  // Groups are added before lists so that the stable sort puts a group first on equal positions.
  // Lists at 0 and 1 with a group at 1 come out as list, group, list. Inboxes and lists inside a
  // group have no place here.
  std::vector<Entry> all;
  for (const LegacyGroup& g : p.groups) all.push_back({g.id, "group", g.position});
  for (const LegacyList& l : p.lists)
    if (l.kind != "inbox" && !l.group_id) all.push_back({l.id, "list", l.position});
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.position < b.position; });
  std::vector<std::pair<std::string, std::string_view>> out;
  out.reserve(all.size());
  // The kinds are views of string literals, so they stay valid after the local entries are gone.
  for (Entry& e : all) out.emplace_back(std::move(e.id), e.kind);
  return out;
}

ProjectResult<ProjectedRows> build_legacy_project(const Project& p, ProjectContext& ctx,
                                                  ids::IdSource& ids) {
  ProjectedRows out;
  if (auto r = add_groups_and_lists(p, ctx, out); !r) return err(std::move(r).error());

  auto tkeys = task_keys(p, ctx);
  if (!tkeys) return err(std::move(tkeys).error());

  // This pass is run for its effect on the context: it gives each label name an id before the rows
  // are written. The results are dropped, and the task loop below asks again.
  for (const LegacyTask& t : p.tasks)
    for (const std::string& name : t.labels) label_id_for_name(ctx, name, ids, t.id);
  // Writes a row for each label the context knows, including those that no task of this project
  // uses.
  for (const auto& [id, name] : ctx.label_names)
    insert_projected_row(out, EntityKind::Label, id, {{"name", name}});

  std::vector<std::string> step_ids;
  for (const LegacyTask& t : p.tasks) {
    insert_projected_row(out, EntityKind::Task, t.id, legacy_task_fields(t, key_of(*tkeys, t.id)));

    step_ids.clear();
    for (size_t i : by_position(t.steps, [](const LegacyStep& s) { return s.position; }))
      step_ids.push_back(t.steps[i].id);
    // Each task has its own run of step keys, so step positions can be compared within one task
    // only.
    auto skeys = keys_for(step_ids, "step", ctx);
    if (!skeys) return err(std::move(skeys).error());
    for (const LegacyStep& s : t.steps)
      insert_projected_row(out, EntityKind::Step, s.id,
                           {{"task_id", t.id},
                            {"title", s.title},
                            {"is_done", s.done},
                            {"position", key_of(*skeys, s.id)}});

    std::unordered_set<std::string_view> seen;
    for (const std::string& name : t.labels) {
      // Labels ["a", "b", "a"] make two membership rows; the second "a" would lead to the same
      // label and the same row again.
      if (!seen.insert(name).second) continue;
      std::string label_id = label_id_for_name(ctx, name, ids, t.id);
      std::string row_id = member_id_for_key(ctx, natural_key("task_label", t.id, label_id), ids);
      insert_projected_row(out, EntityKind::TaskLabel, std::move(row_id),
                           {{"task_id", t.id}, {"label_id", std::move(label_id)}});
    }
  }

  // Today entries: one per (task, date) of a task that exists; one run of
  // keys per date, dates in order of first appearance.
  std::unordered_set<std::string_view> task_ids;
  // The views point into p.tasks, which stays unchanged during the build.
  for (const LegacyTask& t : p.tasks) task_ids.insert(t.id);
  std::unordered_set<std::string> seen_pairs;
  OrderedMap<std::vector<std::string>> by_date;
  for (const TodayEntry& e : p.today) {
    // An entry whose task is not in the project is dropped before an id is drawn, so it leaves
    // nothing behind in the context.
    if (!task_ids.contains(e.task_id)) continue;
    std::string key = natural_key("today_entry", e.task_id, e.local_date);
    if (!seen_pairs.insert(key).second) continue;
    std::string row_id = member_id_for_key(ctx, key, ids);
    // The id is copied into its date's run before the insert below moves it away. The row starts
    // with an empty position because the keys of a date can be made only once all its entries are
    // known.
    if (auto* v = by_date.find(e.local_date))
      v->push_back(row_id);
    else
      by_date.insert(e.local_date, {row_id});
    insert_projected_row(out, EntityKind::TodayEntry, std::move(row_id),
                         {{"task_id", e.task_id}, {"local_date", e.local_date}, {"position", ""}});
  }
  for (const auto& [date, entry_ids] : by_date) {
    auto keys = keys_for(entry_ids, "today_entry", ctx);
    if (!keys) return err(std::move(keys).error());
    // The result of find is used without a test because the loop above inserted a row for each of
    // these ids. The lookup key must therefore match the one that insert_projected_row built.
    for (const std::string& id : entry_ids)
      out.find(store::entity_key("today_entry", id))->fields.set("position", key_of(*keys, id));
  }
  return out;
}

ProjectResult<ProjectRows> project_entity_rows(const Project& p, ProjectContext& ctx,
                                               ids::IdSource& ids,
                                               const position::PositionLookup& home_lookup) {
  auto built = build_legacy_project(p, ctx, ids);
  if (!built) return err(std::move(built).error());

  // Device-side columns come from the first record of an id.
  std::unordered_map<std::string_view, const LegacyGroup*> first_group;
  // try_emplace ignores later records of an id. The shared fields behave the other way, since a
  // repeated row is replaced: two groups with id g1 give the title of the second and the creation
  // time of the first.
  for (const LegacyGroup& g : p.groups) first_group.try_emplace(g.id, &g);
  std::unordered_map<std::string_view, const LegacyList*> first_list;
  for (const LegacyList& l : p.lists) first_list.try_emplace(l.id, &l);
  std::unordered_map<std::string_view, const LegacyTask*> first_task;
  for (const LegacyTask& t : p.tasks) first_task.try_emplace(t.id, &t);

  ProjectRows out;
  for (const auto& [key, pr] : *built) {
    store::Row row;
    row.kind = pr.kind;
    row.id = pr.id;
    row.fields = pr.fields;
    switch (pr.kind) {
      case EntityKind::Group:
        // The lookup cannot miss, because each group row was made from an element of p.groups; the
        // same holds for lists and tasks below. The time stays a number here, unlike the
        // completion time, which is stored as text.
        row.local.set("created_at", optional_value(first_group.at(pr.id)->created_at));
        break;
      case EntityKind::List:
        row.local.set("created_at", optional_value(first_list.at(pr.id)->created_at));
        break;
      case EntityKind::Task: {
        const LegacyTask& t = *first_task.at(pr.id);
        row.local.set("created_at", optional_value(t.created_at));
        row.local.set("anchor_day", optional_value(t.anchor_day));
        row.local.set("next_id", optional_value(t.next_id));
        break;
      }
      // Labels, steps, task labels and today entries have no local columns.
      default: break;
    }
    out.rows.insert(key, std::move(row));
  }

  // A link's older position text is its key where it is a valid one in
  // order; the others get keys in their place, so that no stored key is
  // empty or over the bound.
  std::vector<std::string> link_ids;
  for (const LegacyTask& t : p.tasks) {
    link_ids.clear();
    // Positions are compared as text here, not as numbers, so links with an empty position come
    // first, in file order.
    for (size_t i : by_position(t.links, [](const LegacyLink& l) { return l.position; }))
      link_ids.push_back(t.links[i].id);
    const position::PositionLookup lookup = [&](std::string_view id) -> std::optional<std::string> {
      // A key the context already has for the link wins over the text in the older file, which
      // serves as the current key otherwise.
      if (ctx.position_lookup)
        if (auto current = ctx.position_lookup("link", id)) return current;
      for (const LegacyLink& l : t.links)
        if (l.id == id) return l.position;
      return std::nullopt;
    };
    auto lkeys = position::positions_between(link_ids, lookup, ctx.suffix_source);
    if (!lkeys) return err(std::string(position::fmt_position_error(lkeys.error())));
    for (const LegacyLink& l : t.links) {
      store::Row row;
      row.kind = EntityKind::Link;
      row.id = l.id;
      row.fields = {{"task_id", t.id}, {"url", l.url}, {"title", l.title}, {"position", key_of(*lkeys, l.id)}};
      out.rows.insert(store::entity_key("link", l.id), std::move(row));
    }
  }

  // The order on the home screen has its own run of keys, apart from the positions in the group
  // and list rows. A home row carries the id of its group or list and is told apart by the "home"
  // entity name in its row key.
  const auto home = home_entries(p);
  std::vector<std::string> home_ids;
  home_ids.reserve(home.size());
  for (const auto& e : home) home_ids.push_back(e.first);
  const position::PositionLookup none = [](std::string_view) { return std::optional<std::string>(); };
  // An unset lookup is replaced by one that finds nothing, so the keys then follow from the order
  // of the entries alone.
  auto hkeys = position::positions_between(home_ids, home_lookup ? home_lookup : none,
                                           ctx.suffix_source);
  if (!hkeys) return err(std::string(position::fmt_position_error(hkeys.error())));
  for (const auto& [id, kind] : home) {
    store::Row row;
    row.kind = EntityKind::Home;
    row.id = id;
    row.fields = {{"kind", kind}, {"position", key_of(*hkeys, id)}};
    out.rows.insert(store::entity_key("home", id), std::move(row));
  }

  // A missing key is written as null, so the output has the same keys whatever the input object
  // holds.
  const auto value_or_null = [](const json::Value& obj, std::string_view key) {
    const json::Value* v = obj.find(key);
    return v ? *v : json::Value();
  };
  for (const BoolSetting& s : kBoolSettings) out.settings.set(s.key, value_or_null(p.settings, s.key));
  out.settings.set("import_card_dismissed", value_or_null(p.settings, "import_card_dismissed"));
  // An array keeps the preferences in file order, and a list named twice appears twice.
  json::Value sorts = json::Value::array();
  for (const SortPref& s : p.sorts) {
    json::Value o = json::Value::object();
    o.set("list_id", s.list_id);
    o.set("by", s.by);
    o.set("reverse", s.reverse);
    sorts.push_back(std::move(o));
  }
  out.settings.set("sorts", std::move(sorts));

  // The theme is kept among the settings of the Project but goes to the device values here.
  out.device.set("theme", value_or_null(p.settings, "theme"));
  for (std::string_view key : {"inbox_seen_at", "onboarding", "reminder_prompt_seen"})
    out.device.set(key, value_or_null(p.device, key));
  // Whether a group is collapsed is not a field of its row; the device values hold the ids of the
  // collapsed groups instead, in file order.
  json::Value collapsed = json::Value::array();
  for (const LegacyGroup& g : p.groups)
    if (g.collapsed) collapsed.push_back(g.id);
  out.device.set("collapsed", std::move(collapsed));
  return out;
}

}  // namespace bx::legacy
