/*
 * Builds the sync view: the account's state, the changes that could not be applied, the open note
 * conflicts and the sync times. build_sync_view gathers the parts; queued changes, conflicts and
 * current rows are read from the store, while titles and the sync metadata come from the snapshot.
 * The first store error ends the build and is passed up, so no partial view is returned.
 */
#include "read/sync_view.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "read/task_list.h"
#include "store/codec.h"
#include "store/entity_kinds.h"
#include "store/note_conflicts.h"
#include "store/rows.h"

namespace bx::read {

namespace {

using model::DeadChange;
using model::DeadItem;
using model::DeadReason;
using store::Op;
using store::OpKind;

using TitleMap = std::unordered_map<std::string, std::string>;

// Keys join the entity name and the id, the same form dead_ops_view looks up, so equal ids of two
// kinds stay apart. Labels are not entered, so a label's change can show only text it carries
// itself.
TitleMap title_map(const ScreenSnapshot& s) {
  TitleMap m;
  for (const TaskRow& t : s.tasks) {
    m.emplace("task:" + t.id, t.title);
    for (const StepItem& step : t.steps) m.emplace("step:" + step.id, step.title);
  }
  for (const SnapList& l : s.lists) m.emplace("list:" + l.id, l.title);
  for (const SnapGroup& g : s.groups) m.emplace("group:" + g.id, g.title);
  return m;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), text) != set.end();
}

// Skips empty and non-string values: a change with title "" and note "x" gives "x".
std::optional<std::string> own_text(const Op& op) {
  for (std::string_view key : {"title", "name", "note"})
    if (const json::Value* v = op.fields.find(key); v && v->is_string() && !v->as_string().empty())
      return v->as_string();
  return std::nullopt;
}

// An error whose name matches none of the four, or that has no match at all, counts as Refused.
DeadReason reason_of(const std::optional<std::string>& error) {
  static constexpr std::pair<std::string_view, DeadReason> kReasons[] = {
      {"gone", DeadReason::Gone},       {"superseded", DeadReason::Superseded},
      {"expired", DeadReason::Expired}, {"lost_access", DeadReason::LostAccess},
  };
  const std::string_view name = store::dead_reason(error);
  for (const auto& [n, r] : kReasons)
    if (n == name) return r;
  return DeadReason::Refused;
}

// The change categories in the order they are tried, each with its fields.
struct Category {
  DeadChange change;
  std::initializer_list<std::string_view> fields;
};
// The order decides when a change holds fields of several categories: one with both title and
// due_date is reported as Title.
const Category kCategories[] = {
    {DeadChange::Title, {"title", "name"}},          {DeadChange::Due, {"due_date"}},
    {DeadChange::Reminder, {"reminder_at", "reminder_on"}}, {DeadChange::Repeat, {"recurrence_rrule"}},
    {DeadChange::Star, {"is_starred"}},               {DeadChange::Done, {"is_done", "completed_at"}},
    {DeadChange::List, {"list_id", "group_id"}},      {DeadChange::Note, {"note"}},
    {DeadChange::Order, {"position"}},
};

// A delete is settled before the fields are looked at. A change with no listed field gives none.
std::optional<DeadChange> what_of(const Op& op) {
  if (op.kind == OpKind::Delete) return DeadChange::Delete;
  for (const Category& c : kCategories)
    for (std::string_view f : c.fields)
      if (op.fields.contains(f)) return c.change;
  return std::nullopt;
}

// The field a set or move shows: the first of these the change holds, else
// its first field.
std::string shown_field(const Op& op) {
  // Separate from the categories above, as this picks one field whose value can be shown. A change
  // holding only completed_at matches nothing here and falls back to that field; one with no
  // fields gives an empty name.
  static constexpr std::string_view kShown[] = {"title",   "name",     "due_date", "reminder_at",
                                                "recurrence_rrule", "is_starred", "is_done", "list_id",
                                                "group_id", "note",    "position"};
  for (std::string_view f : kShown)
    if (op.fields.contains(f)) return std::string(f);
  return op.fields.size() ? op.fields.begin()->key : std::string();
}

// Ids of groups and lists are shown as titles from the snapshot, empty when it does not hold them,
// so a raw id is not shown for these fields.
std::string current_value(const store::Row& row, const std::string& field, const ScreenSnapshot& s) {
  const json::Value v = store::row_field(row, field);
  if (v.is_null()) return {};
  if (field == "group_id" || field == "list_id") {
    if (!v.is_string()) return {};
    if (field == "group_id") {
      for (const SnapGroup& g : s.groups)
        if (g.id == v.as_string()) return g.title;
      return {};
    }
    const SnapList* l = find_list(s, v.as_string());
    return l ? l->title : std::string();
  }
  if (v.is_string()) return v.as_string();
  return store::js_string_of(v);
}

// Tells whether the row has moved on since the change was made, by comparing versions field by
// field. With base title 3, a row version of 5 counts as changed and 3 does not. A field without a
// version, or absent from the base, counts as 0; with no base at all, a version above 0 is enough.
bool changed_since(const store::Row& row, const Op& op) {
  auto version = [&](std::string_view f) {
    const auto fv = store::field_version_of(row, f);
    return fv ? fv->version : int64_t(0);
  };
  for (const json::Member& m : op.fields) {
    if (op.base.empty()) {
      if (version(m.key) > 0) return true;
      continue;
    }
    const auto b = op.base.find(m.key);
    if (version(m.key) > (b == op.base.end() ? 0 : b->second)) return true;
  }
  return false;
}

// Fills the text, reason and category from the change itself first, then what depends on the row
// as it now stands. The title map is passed in so that it is built once for the whole list.
store::StoreResult<DeadItem> dead_ops_view(const Op& op, const TitleMap& titles, store::Connection& c,
                                          const ScreenSnapshot& s) {
  DeadItem d;
  d.op_id = op.op_id;
  const bool expired_create = op.kind == OpKind::Create && op.error == "op_expired";
  const std::optional<std::string> own = own_text(op);
  const auto title = titles.find(op.entity + ":" + op.entity_id);
  const std::string* snap_title = title == titles.end() ? nullptr : &title->second;
  // For an expired create the snapshot's title wins, as the item may have been renamed since;
  // otherwise the change's own text does. With "Milk" in the change and "Oat milk" in the
  // snapshot, an expired create shows "Oat milk" and a set shows "Milk".
  if (expired_create && snap_title)
    d.text = *snap_title;
  else if (own)
    d.text = *own;
  else if (snap_title)
    d.text = *snap_title;
  // Copying needs some text to copy. For an expired create it is offered on tasks alone.
  if (!d.text.empty() && is_one_of(op.entity, {"task", "step", "list", "group", "label"}))
    d.copy = !expired_create || op.entity == "task";
  d.reason = reason_of(op.error);
  d.what = what_of(op);

  std::optional<store::Row> row;
  if (const auto kind = store::parse_entity_kind(op.entity)) {
    auto found = store::select_row_by_id(c, *kind, op.entity_id);
    if (!found) return err(std::move(found).error());
    if (*found && !(*found)->deleted_at) row = std::move(*found);
  }
  // Without a live row there is nothing to compare or restore onto, so those fields keep their
  // defaults. An unknown entity name, a missing row and a deleted one all end here.
  if (!row) return d;
  const bool settled_kind = op.kind == OpKind::Set || op.kind == OpKind::Move;
  // An expired create can be restored whatever its entity; a set, move or delete only when it was
  // superseded or expired, and only for these four kinds.
  d.restore = expired_create ||
              ((op.error == "superseded" || op.error == "op_expired") &&
               (settled_kind || op.kind == OpKind::Delete) && is_one_of(op.entity, {"task", "step", "list", "group"}));
  if (settled_kind) {
    d.current = current_value(*row, shown_field(op), s);
    d.changed = changed_since(*row, op);
  }
  return d;
}

}  // namespace

store::StoreResult<uint32_t> pending_op_count(store::Connection& c) {
  auto n = store::count_live_ops(c);
  if (!n) return err(std::move(n).error());
  // Clamped before narrowing, so a count too large for 32 bits stays at the maximum instead of
  // wrapping round.
  return uint32_t(std::clamp<int64_t>(*n, 0, std::numeric_limits<uint32_t>::max()));
}

AccountStatus account_summary(const store::SyncMeta& meta, uint32_t pending) {
  AccountStatus a;
  a.state = meta.account_state;
  // An account that must sign in again still counts as signed in; the state tells the two apart.
  a.signed_in = meta.account_state == AccountState::Synced || meta.account_state == AccountState::ReauthRequired;
  if (meta.user && !meta.user->email.empty()) a.email = meta.user->email;
  a.last_sync_at = meta.last_sync_at;
  a.pending = pending;
  return a;
}

// Keeps the conflicts whose task is in the snapshot and drops the rest. A conflict on a step is
// listed under the task that holds the step.
store::StoreResult<std::vector<NoteConflictItem>> open_note_conflicts(store::Connection& c, const ScreenSnapshot& s) {
  auto rows = store::read_open_note_conflicts(c);
  if (!rows) return err(std::move(rows).error());
  std::vector<NoteConflictItem> out;
  if (rows->empty()) return out;
  // The keys and pointers borrow from the snapshot's tasks, which must stay unchanged while these
  // are in use.
  std::unordered_map<std::string_view, const TaskRow*> task_of_step;
  std::unordered_set<std::string_view> tasks;
  for (const TaskRow& t : s.tasks) {
    tasks.insert(t.id);
    for (const StepItem& step : t.steps) task_of_step.emplace(step.id, &t);
  }
  for (store::OpenNoteConflict& r : *rows) {
    // A missing losing text becomes an empty one, so the conflict is still listed.
    NoteConflictItem item{std::move(r.id), {}, std::nullopt, r.loser.value_or(std::string())};
    if (r.entity == "step") {
      const auto t = task_of_step.find(r.entity_id);
      if (t == task_of_step.end()) continue;
      item.task_id = t->second->id;
      item.step_id = std::move(r.entity_id);
    } else {
      if (!tasks.contains(r.entity_id)) continue;
      item.task_id = std::move(r.entity_id);
    }
    out.push_back(std::move(item));
  }
  return out;
}

store::StoreResult<std::vector<DeadItem>> dead_items(store::Connection& c, const ScreenSnapshot& s) {
  auto ops = store::read_dead_ops(c);
  if (!ops) return err(std::move(ops).error());
  // Held changes are left out before the empty check, so a queue of nothing else returns without
  // building the title map.
  std::erase_if(*ops, [](const Op& op) { return op.error == "held"; });
  std::vector<DeadItem> out;
  if (ops->empty()) return out;
  const TitleMap titles = title_map(s);
  for (const Op& op : *ops) {
    auto item = dead_ops_view(op, titles, c, s);
    if (!item) return err(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

store::StoreResult<model::Sync> build_sync_view(store::Connection& c, const ScreenSnapshot& s) {
  auto pending = pending_op_count(c);
  if (!pending) return err(std::move(pending).error());
  OlderAndHistory history = older_and_history(s.meta, s);
  model::Sync v;
  v.account = account_summary(s.meta, *pending);
  auto dead = dead_items(c, s);
  if (!dead) return err(std::move(dead).error());
  v.dead = std::move(*dead);
  auto conflicts = open_note_conflicts(c, s);
  if (!conflicts) return err(std::move(conflicts).error());
  v.conflicts = std::move(*conflicts);
  v.error = s.meta.last_error;
  // Derived from the same error that is shown, so the two cannot disagree.
  v.offline = s.meta.last_error == "network";
  v.older = history.older;
  v.history_done = std::move(history.history_done);
  v.upgrade_required = s.meta.upgrade_required;
  v.list_last_synced.insert(s.meta.last_synced_at.begin(), s.meta.last_synced_at.end());
  return v;
}

}  // namespace bx::read
