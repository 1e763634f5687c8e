/*
 * Turns row changes, each a before and an after image, into the keys of the views to refresh. For
 * each change the differing fields are found first; a change without any is dropped, and the rest
 * go through a switch on entity kind that adds keys to one shared, duplicate-free collection.
 * Facts the rows lack, such as a child's list or whether a list has a stream, come through two
 * lookups, which changed_views binds to the change set and the store. A change of list members is
 * rewritten as task changes and sent down the same path.
 */
#include "changes/changed_views.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "store/live_rows.h"

namespace bx::changes {

namespace {

using K = ViewKind;
using store::EntityKind;
using store::Row;
using store::RowChange;

// A field's value in an image: synced fields first, then local columns, then
// the extras.
const json::Value* lookup(const Row& r, std::string_view field) {
  if (const json::Value* v = r.fields.find(field)) return v;
  if (const json::Value* v = r.local.find(field)) return v;
  return r.extra.find(field);
}

// Names are gathered once over both images and their three maps, so changed_fields compares and
// reports a field a single time.
void add_names(const store::FieldMap& m, std::vector<std::string>& names) {
  for (const json::Member& member : m)
    if (std::find(names.begin(), names.end(), member.key) == names.end()) names.push_back(member.key);
}

// The keys in the order first added; a set finds the repeats, since a
// list's delete or a sync page names thousands of tasks.
struct Keys {
  std::vector<ViewKey> out;
  std::unordered_set<std::string> seen;  // the kind's tag byte, then the id
  void add(ViewKind k, std::string id = {}) {
    // The set's key is built from a copy of the id, before the move below may empty it. The tag
    // byte keeps a list and a task with the same id apart.
    if (!seen.insert(char(k) + id).second) return;
    out.push_back(ViewKey::of(k, std::move(id)));
  }
  void add(std::initializer_list<ViewKind> ks) {
    for (ViewKind k : ks) add(k);
  }
  // The views a task change marks whatever its fields; the branches for child rows, labels and
  // list titles build on them too.
  void s5() { add({K::Today, K::Suggestions, K::All, K::Inbox, K::Search}); }
};

// Testing both images catches a row that leaves a view as well as one that enters it: a task
// losing its star still marks Important through its before image.
bool any_image(const RowChange& c, const std::function<bool(const Row&)>& test) {
  return (c.before && test(*c.before)) || (c.after && test(*c.after));
}

bool true_field(const Row& r, std::string_view f) {
  const json::Value* v = lookup(r, f);
  return v && v->get_bool() == true;
}
bool text_field(const Row& r, std::string_view f) {
  const json::Value* v = lookup(r, f);
  return v && v->is_string();
}
bool non_empty_text(const Row& r, std::string_view f) {
  const json::Value* v = lookup(r, f);
  return v && v->is_string() && !v->as_string().empty();
}

// The task views of a child row (step, tag, today entry, personal overlay,
// attachment): the task, its list (or any list) and assigned.
void task_views(Keys& k, const RowChange& c, const TaskLookup& task) {
  // A child moved from one task to another marks both tasks and the places of both.
  for (const std::string& id : row_text_pair(c, "task_id")) {
    k.add(K::Task, id);
    const TaskPlace place = task(id);
    if (place.list_id) k.add(K::List, *place.list_id); else k.add(K::AnyList);
    if (place.assigned) k.add(K::Assigned);
  }
}

// Needs at least one image, which collect_changed_views checks first. Kind and id are read from
// the before image when there is one, so both images must be of the same row.
void collect_one(Keys& k, const RowChange& c, const std::vector<std::string>& fields, const TaskLookup& task,
                 const StreamLookup& stream) {
  const Row& image = c.before ? *c.before : *c.after;
  const std::string& id = image.id;
  // The "*" entry stands for a created or removed row or a changed tombstone, and passes the field
  // tests below as if the relevant field had changed.
  const bool structural = std::find(fields.begin(), fields.end(), "*") != fields.end();
  auto changed = [&](std::string_view f) { return std::find(fields.begin(), fields.end(), f) != fields.end(); };
  switch (image.kind) {
    case EntityKind::Group:
    case EntityKind::Home:
      k.add({K::Home, K::Lists, K::Search});
      break;
    case EntityKind::List:
      k.add({K::Home, K::Lists});
      k.add(K::List, id);
      k.add(K::Search);
      // The inbox has a view of its own besides its list view.
      if (any_image(c, [](const Row& r) { return store::json_str(r, "kind") == "inbox"; })) k.add(K::Inbox);
      // Other views are marked only when the title they show may differ; a new theme alone stops
      // at the keys above.
      if (structural || changed("title")) {
        // Assigned lists a task of any list that names an assignee.
        k.s5();
        k.add({K::Important, K::Planned, K::Completed, K::AnyLabel, K::AnyTask, K::Assigned});
      }
      break;
    case EntityKind::Label:
      k.add(K::Home);
      k.add(K::Label, id);
      // A newly created label marks just Home and its own view. A rename or removal has a before
      // image and reaches the views that show label names.
      if (c.before) {
        // Every task list shows its tasks' label names, Assigned too.
        k.s5();
        k.add({K::Important, K::Planned, K::Completed, K::AnyList, K::AnyLabel, K::AnyTask, K::Assigned});
      }
      break;
    case EntityKind::Task:
      k.add(K::Task, id);
      // A move from L to M gives both ids, so the list the task left is marked as well.
      for (const std::string& list : row_text_pair(c, "list_id")) k.add(K::List, list);
      k.s5();
      k.add(K::AnyLabel);
      if (any_image(c, [](const Row& r) { return true_field(r, "is_starred"); })) k.add(K::Important);
      if (any_image(c, [](const Row& r) { return true_field(r, "is_done"); })) k.add(K::Completed);
      if (any_image(c, [](const Row& r) { return text_field(r, "due_date") || text_field(r, "reminder_at"); }))
        k.add(K::Planned);
      // The user's personal rows decide the star and the reminder there.
      for (const std::string& list : row_text_pair(c, "list_id"))
        if (stream(list)) k.add({K::Important, K::Planned});
      if (any_image(c, [](const Row& r) { return non_empty_text(r, "assignee_user_id"); })) k.add(K::Assigned);
      // Home, Lists and FirstRun depend on these fields alone, so a new title leaves them out.
      if (structural || changed("is_done") || changed("list_id") || changed("due_date") || changed("is_starred") ||
          changed("created_at") || changed("reminder_at") || changed("reminder_on") || changed("assignee_user_id"))
        k.add({K::Home, K::Lists, K::FirstRun});
      break;
    case EntityKind::Step:
    case EntityKind::TaskLabel:
    case EntityKind::TodayEntry:
    case EntityKind::TaskPersonal:
      task_views(k, c, task);
      k.s5();
      k.add({K::Important, K::Planned});
      if (image.kind == EntityKind::Step) {
        k.add({K::AnyLabel, K::Completed});
      } else if (image.kind == EntityKind::TaskLabel) {
        // The task's other labels list it with its label names too.
        for (const std::string& label : row_text_pair(c, "label_id")) k.add(K::Label, label);
        k.add({K::Home, K::Completed, K::AnyLabel});
      } else if (image.kind == EntityKind::TodayEntry) {
        // A done task shows whether it is planned for today.
        k.add({K::Home, K::FirstRun, K::AnyLabel, K::Completed});
      } else {
        k.add({K::Home, K::AnyLabel, K::Completed, K::Assigned});
      }
      break;
    case EntityKind::Link:
      for (const std::string& t : row_text_pair(c, "task_id")) k.add(K::Task, t);
      break;
    case EntityKind::Attachment:
      task_views(k, c, task);
      k.s5();
      k.add({K::Important, K::Planned, K::AnyLabel, K::Completed});
      break;
    case EntityKind::ListPersonal:
      // The user's own place and sort of a shared list, read as those of
      // the list it names (of its own id when it names none): search groups
      // its hits in sidebar order.
      k.add({K::Home, K::Lists});
      // Each image falls back to its own id separately, which row_text_pair cannot do, as it skips
      // an image without a text value.
      for (const std::optional<Row>* place : {&c.before, &c.after})
        if (*place) {
          const json::Value* list = lookup(**place, "list_id");
          k.add(K::List, list && list->is_string() ? list->as_string() : (*place)->id);
        }
      k.add(K::Search);
      break;
    case EntityKind::ListNotificationPref:
      // The row's id and the list it names may be equal; the collection then keeps one key.
      k.add(K::ListSharing, id);
      for (const std::string& list : row_text_pair(c, "list_id")) k.add(K::ListSharing, list);
      break;
  }
}

}  // namespace

std::vector<std::string> changed_fields(const RowChange& c) {
  // A change with neither image would also get "*" here, so callers have to rule that out
  // themselves.
  if (!c.before || !c.after) return {"*"};
  std::vector<std::string> names;
  for (const Row* r : {&*c.before, &*c.after}) {
    add_names(r->fields, names);
    add_names(r->local, names);
    add_names(r->extra, names);
  }
  std::vector<std::string> out;
  // Values are compared through lookup, so a field that moved from one map to another with an
  // equal value does not count as changed.
  for (const std::string& n : names)
    if (!store::json_opt_eq(lookup(*c.before, n), lookup(*c.after, n))) out.push_back(n);
  // A soft delete may alter nothing but deleted_at; without this entry the list would be empty and
  // the change skipped.
  if (c.before->deleted_at != c.after->deleted_at) out.push_back("*");
  return out;
}

std::vector<std::string> row_text_pair(const RowChange& c, std::string_view field) {
  std::vector<std::string> out;
  for (const std::optional<Row>* image : {&c.before, &c.after}) {
    if (!*image) continue;
    const json::Value* v = lookup(**image, field);
    // Values that are not text are passed over, so a null list_id yields no list key.
    if (v && v->is_string() && std::find(out.begin(), out.end(), v->as_string()) == out.end())
      out.push_back(v->as_string());
  }
  return out;
}

std::vector<ViewKey> collect_changed_views(std::span<const RowChange> changes, const TaskLookup& task,
                                           const StreamLookup& stream) {
  Keys k;
  for (const RowChange& c : changes) {
    // This check must come first: changed_fields would answer "*" for an empty pair, and
    // collect_one would then read an image that is not there.
    if (!c.before && !c.after) continue;
    const std::vector<std::string> fields = changed_fields(c);
    if (fields.empty()) continue;
    collect_one(k, c, fields, task, stream);
  }
  return std::move(k.out);
}

std::vector<ViewKey> changed_views(store::Connection& c, std::span<const RowChange> changes,
                                   const store::StreamMap<store::SyncStream>* streams) {
  // The tasks the changes hold, found by id: a list's delete or copy carries
  // thousands of tasks and children.
  std::unordered_map<std::string_view, TaskPlace> in_changes;
  for (const RowChange& ch : changes)
    for (const std::optional<Row>* image : {&ch.before, &ch.after}) {
      if (!*image || (*image)->kind != EntityKind::Task) continue;
      // The map's key is a view of the row's own id, so the map is valid only while the changes
      // are. Both images of a task share one entry.
      TaskPlace& place = in_changes[(*image)->id];
      // The first list found stays: for a task moved from L to M, its children's changes mark L,
      // while the task's own change marks both. The assigned flag is set if either image has an
      // assignee.
      if (!place.list_id) place.list_id = store::json_str(**image, "list_id");
      place.assigned |= non_empty_text(**image, "assignee_user_id");
    }
  const TaskLookup task = [&](std::string_view id) {
    if (const auto it = in_changes.find(id); it != in_changes.end()) return it->second;
    TaskPlace place;
    // A failed read or a missing task leaves the place empty, which task_views turns into AnyList.
    auto row = store::select_row_by_id(c, EntityKind::Task, id);
    if (!row || !*row) return place;
    place.list_id = store::json_str(**row, "list_id");
    place.assigned = non_empty_text(**row, "assignee_user_id");
    return place;
  };
  // Streams that cannot be read count as none.
  std::optional<store::StreamMap<store::SyncStream>> stored;
  const StreamLookup stream = [&](std::string_view list_id) {
    // The metadata is loaded on the first question and kept for the rest of the call, so changes
    // that never ask about a list cost no read. Repointing the by-value parameter leaves the
    // caller's pointer alone.
    if (!streams) {
      auto meta = store::load_sync_meta(c);
      stored.emplace(meta ? std::move(meta->streams) : store::StreamMap<store::SyncStream>{});
      streams = &*stored;
    }
    return streams->contains(list_id);
  };
  return collect_changed_views(changes, task, stream);
}

std::vector<ViewKey> members_views(store::Connection& c, std::string_view list_id,
                                   std::span<const store::ListMember> before,
                                   std::span<const store::ListMember> after) {
  // Any difference between the member lists, order included, marks the list view, even when no
  // name changed and the task part below is skipped.
  if (std::equal(before.begin(), before.end(), after.begin(), after.end())) return {};
  std::vector<ViewKey> out{ViewKey::of(K::List, std::string(list_id))};
  if (auto list = store::select_row_by_id(c, EntityKind::List, list_id);
      list && *list && store::json_str(**list, "kind") == "inbox")
    out.push_back(ViewKey::of(K::Inbox));
  using Names = std::map<std::string_view, std::string_view>;
  auto names = [](std::span<const store::ListMember> members) {
    Names out;
    // The map holds views into the member spans, and emplace keeps the first entry when a user is
    // listed twice.
    for (const store::ListMember& m : members) out.emplace(m.user_id, m.display_name);
    return out;
  };
  const Names was = names(before), is = names(after);
  auto name_of = [](const Names& n, std::string_view user) -> std::optional<std::string_view> {
    const auto it = n.find(user);
    if (it == n.end()) return std::nullopt;
    return it->second;
  };
  std::vector<RowChange> changes;
  bool any = false;
  // Both maps are walked, since a user who joined is only in the second and one who left only in
  // the first. An absent user gives no value, which differs from an empty name.
  for (const Names* n : {&was, &is})
    for (const auto& [user, name] : *n) any |= name_of(was, user) != name_of(is, user);
  if (!any) return out;
  // A store error reads as a list without tasks.
  auto tasks = store::load_live_children(c, EntityKind::Task, {store::RowColumn::ListId, list_id});
  if (!tasks) return out;
  for (Row& t : *tasks) {
    const std::optional<std::string> assignee = store::json_str(t, "assignee_user_id");
    if (!assignee || assignee->empty()) continue;
    const auto old_name = name_of(was, *assignee), new_name = name_of(is, *assignee);
    if (old_name == new_name) continue;
    // The pair is two copies of the stored task that differ in this one extra, so changed_fields
    // reports only assignee_name. For a rename from "Ann" to "Bo" the task branch then marks the
    // task, its list and Assigned among others, but not Home or Lists.
    auto named = [&](std::optional<std::string_view> name) {
      Row r = t;
      r.extra.set("assignee_name", name ? json::Value(*name) : json::Value());
      return r;
    };
    changes.push_back({named(old_name), named(new_name)});
  }
  // No streams are passed, so they come from the stored metadata if a task's list is asked about.
  // The search drops the list and inbox keys that are already present.
  for (ViewKey& k : changed_views(c, changes))
    if (std::find(out.begin(), out.end(), k) == out.end()) out.push_back(std::move(k));
  return out;
}

}  // namespace bx::changes
