/*
 * Merges a batch of row changes into the working set, field by field, and reports what was
 * written. apply_row notes the live local operations, queues parked changes ahead of new ones,
 * drops deletes beaten by a newer restore, then runs upserts with parents first and deletes in the
 * reverse order. An upsert writes its row, parks the change in the metadata for a later pass, or
 * lets it go. One Merge object holds the lookups shared by all upserts of a call, and these must
 * be filled before the first upsert.
 */
#include "sync/merge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "hlc/iso_time.h"
#include "store/entity_kinds.h"
#include "store/link_url.h"
#include "sync/remote_delete.h"
#include "sync/row_state.h"

namespace bx::sync {

namespace {

using store::ApplyOutcome;
using store::EntityKind;
using store::FieldMap;
using store::RemoteChange;
using store::Row;
using store::WorkingSet;

using store::json_str;

// The entity types the merge takes; every other change is dropped.
constexpr std::string_view kMergedEntities[] = {"group",      "list",          "label",         "task",
                                                "step",       "link",          "task_label",    "today_entry",
                                                "attachment", "task_personal", "list_personal", "list_notification_pref"};

// A change with op "remove" is dropped even when its entity type is listed.
bool is_merged(const RemoteChange& c) {
  return c.op != "remove" &&
         std::find(std::begin(kMergedEntities), std::end(kMergedEntities), c.entity_type) != std::end(kMergedEntities);
}

// The row a row of the kind hangs under, and the field naming it.
struct Parent {
  EntityKind kind;
  std::string_view field;
};
// A kind without a parent here, such as a list or a label, is not held back by another row's undo
// window.
std::optional<Parent> parent_of(EntityKind k) {
  switch (k) {
    case EntityKind::Task:
    case EntityKind::ListPersonal:
    case EntityKind::ListNotificationPref: return Parent{EntityKind::List, "list_id"};
    case EntityKind::Step:
    case EntityKind::Link:
    case EntityKind::TaskLabel:
    case EntityKind::Attachment:
    case EntityKind::TodayEntry:
    case EntityKind::TaskPersonal: return Parent{EntityKind::Task, "task_id"};
    default: return std::nullopt;
  }
}

// No version is not the same as version 0: upsert will not let an unversioned value replace a
// field whose stored version is known.
std::optional<int64_t> version_in(const RemoteChange& c, std::string_view field) {
  const auto it = c.field_versions.find(field);
  return it == c.field_versions.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

std::string stamp_in(const RemoteChange& c, std::string_view field) {
  const auto it = c.field_hlc.find(field);
  return it == c.field_hlc.end() ? std::string() : it->second;
}

// Keeps references to the set, the metadata and the outcome, which must outlive it. Upserts have
// to arrive parents first, because a row held by one call makes later calls hold its children.
class Merge {
 public:
  Merge(WorkingSet& set, store::SyncMeta& meta, int64_t now, ApplyOutcome& out)
      : set_(set), meta_(meta), now_(now), out_(out) {}

  // The queue is read once, before merging starts, and the two lookups are not refreshed while
  // rows are written.
  void note_ops() {
    for (const store::Op& op : set_.ops) {
      if (!store::is_live(op)) continue;
      const std::string key = store::entity_key(op.entity, op.entity_id);
      if (op.kind == store::OpKind::Delete || op.kind == store::OpKind::Remove) pending_deletes_.insert(key);
      for (const json::Member& m : op.fields) pending_fields_.insert(key + "#" + m.key);
    }
  }

  // A change rebuilt from a parked row has no field for its try count, so without this each retry
  // would start again from 0 and the limit in park_change would not be reached.
  void remember_tries(const std::string& key, int64_t tries) { parked_tries_[key] = tries; }

  void unpark(const std::string& key) {
    std::erase_if(meta_.parked, [&](const store::ParkedRow& p) { return store::entity_key(p.entity, p.id) == key; });
  }

  void upsert(const RemoteChange& c);

 private:
  // from_parked puts the parked time into created_at, so a change that is parked again keeps its
  // first time instead of getting a new one.
  void park(const std::string& key, const RemoteChange& c, bool undo_blocked) {
    const auto it = parked_tries_.find(key);
    park_change(meta_, key, c, it == parked_tries_.end() ? 0 : it->second, c.created_at.value_or(now_),
                undo_blocked);
  }
  // The checks of the change's kind before anything of it is written; false
  // when the change waits (parked) or goes (a link without a usable URL).
  bool passes_checks(EntityKind kind, const RemoteChange& c, const std::string& key, const std::optional<Row>& stored,
                     bool existing, bool self_held, const FieldMap& applied);
  // Where a task the change leaves live lands: false (parked) while its list
  // is deleted here; `inbox_` names the kept inbox when its list is an inbox
  // this device gave up.
  bool lands(const RemoteChange& c, const std::string& key, const std::optional<Row>& stored, const FieldMap& applied);

  WorkingSet& set_;
  store::SyncMeta& meta_;
  int64_t now_;
  ApplyOutcome& out_;
  std::unordered_set<std::string> pending_deletes_;  // row keys with a live delete or remove
  std::unordered_set<std::string> pending_fields_;   // "{row key}#{field}" of every live operation
  std::unordered_set<std::string> held_rows_;        // held behind a parent deleted within its undo window
  std::unordered_map<std::string, int64_t> parked_tries_;
  std::optional<std::string> inbox_;  // the change's task moves there, pushed
  bool kept_ = true;                  // false: the change's inbox is given up
};

// Looks at the applied fields, not at all the change carries, so a list_id refused for its version
// does not decide where the task goes; the stored one does. A task whose list is unknown here is
// let through.
bool Merge::lands(const RemoteChange& c, const std::string& key, const std::optional<Row>& stored,
                  const FieldMap& applied) {
  std::optional<std::string> list_id = json_str(applied, "list_id");
  if (!list_id && stored) list_id = json_str(*stored, "list_id");
  if (!list_id) return true;
  const Row* list = set_.find(EntityKind::List, *list_id);
  if (!list || !list->deleted_at) return true;
  if (json_str(*list, "kind") == "inbox") {
    // With no live inbox this stays empty, and the task is written under the list it names.
    inbox_ = kept_inbox(set_);
    return true;
  }
  park(key, c, deleted_locally(list));
  return false;
}

bool Merge::passes_checks(EntityKind kind, const RemoteChange& c, const std::string& key,
                          const std::optional<Row>& stored, bool existing, bool self_held, const FieldMap& applied) {
  // Waiting for these reasons costs a try, unlike waiting for an undo window, so a change that
  // keeps failing is dropped in the end.
  auto fail = [&] {
    park(key, c, false);
    return false;
  };
  // The task is live, or it and this row were both deleted here.
  auto task_usable = [&](std::string_view task_id) {
    const Row* task = set_.find(EntityKind::Task, task_id);
    return is_live_row(task) || (self_held && deleted_locally(task));
  };
  // A field the change does not carry keeps the stored value on a row that
  // exists: a held value given back at settlement, or any change that
  // names some fields only, is judged as the row it will make.
  auto value_of = [&](std::string_view field) -> const json::Value* {
    if (const json::Value* v = c.fields.find(field)) return v;
    return existing && stored ? stored->fields.find(field) : nullptr;
  };
  auto text_of = [&](std::string_view field) {
    const json::Value* v = value_of(field);
    return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
  };
  switch (kind) {
    case EntityKind::Group:
    case EntityKind::Home: return true;
    case EntityKind::List:
      // A refused inbox still passes the check. upsert then writes its row as deleted, which is
      // what lets the tasks that follow find it in lands and be redirected.
      if (!existing && json_str(c.fields, "kind") == "inbox") kept_ = adopt_remote_inbox(set_, c.entity_id, now_, out_);
      return true;
    case EntityKind::Label: {
      const std::optional<std::string> name = text_of("name");
      return name && !name->empty() ? true : fail();
    }
    case EntityKind::Task:
      // A new task must name its list. A task the user has deleted here skips lands, since it
      // stays deleted whatever its list.
      if (!existing && !json_str(c.fields, "list_id")) return fail();
      return self_held || lands(c, key, stored, applied);
    case EntityKind::Step:
    case EntityKind::TaskPersonal:
      // The parent matters for a new row; an existing step or personal row is taken without
      // looking at its task.
      return existing || is_live_row(set_.find(EntityKind::Task, parent_task_id(c, set_))) ? true : fail();
    case EntityKind::TaskLabel:
      if (!task_usable(parent_task_id(c, set_))) return fail();
      if (!is_live_row(set_.find(EntityKind::Label, text_of("label_id").value_or("")))) return fail();
      // Runs after both parents have passed, so that a change which has to wait does not already
      // cost the local row it would replace.
      drop_duplicate_child(set_, c, "label_id", out_);
      return true;
    case EntityKind::TodayEntry: {
      const std::optional<std::string> date = text_of("local_date");
      if (!date || date->empty() || !task_usable(parent_task_id(c, set_))) return fail();
      drop_duplicate_child(set_, c, "local_date", out_);
      return true;
    }
    case EntityKind::Link:
      if (!task_usable(parent_task_id(c, set_))) return fail();
      // A URL that normalizes to nothing removes the stored link as well, and the change is not
      // parked.
      if (store::normalize_link_url(value_of("url")).empty()) {
        (void)set_.take(EntityKind::Link, c.entity_id);
        return false;
      }
      return true;
    case EntityKind::Attachment: {
      std::optional<std::string> task_id = json_str(c.fields, "task_id");
      if (!task_id && stored) task_id = json_str(*stored, "task_id");
      return task_id && task_usable(*task_id) ? true : fail();
    }
    case EntityKind::ListPersonal:
    case EntityKind::ListNotificationPref:
      return existing || is_live_row(set_.find(EntityKind::List, json_str(c.fields, "list_id").value_or("")))
                 ? true
                 : fail();
  }
  return true;
}

// Goes through stages that can each end the call: a parent's undo window, a queued delete of the
// row, the choice of fields, the checks of the kind, and last the write. The choice precedes the
// checks because lands judges a task by the fields that were taken.
void Merge::upsert(const RemoteChange& c) {
  // Left over from the change before, these two would redirect this task or write this row as
  // deleted.
  inbox_.reset();
  kept_ = true;
  // The dereference relies on apply_row having dropped every type that is not in kMergedEntities.
  const EntityKind kind = *store::parse_entity_kind(c.entity_type);
  const std::string key = change_key(c);
  const Row* found = set_.find(kind, c.entity_id);
  // This is a copy because the checks below can take or put rows while the pointer still refers
  // into the set.
  const std::optional<Row> stored = found ? std::optional<Row>(*found) : std::nullopt;
  const bool self_held = deleted_locally(found);

  // A parent the user deleted within its undo window holds the change.
  if (!self_held)
    if (const auto parent = parent_of(kind)) {
      std::optional<std::string> parent_id = json_str(c.fields, parent->field);
      if (!parent_id && stored) parent_id = json_str(*stored, parent->field);
      // Holding runs down the tree: a list deleted within its undo window holds a task, the task's
      // key goes into held_rows_, and a step of that task is then held too, even if the task is
      // not in the set.
      if (parent_id &&
          (held_rows_.contains(store::entity_key(store::entity_kind_name(parent->kind), *parent_id)) ||
           deleted_locally(set_.find(parent->kind, *parent_id)))) {
        held_rows_.insert(key);
        park(key, c, true);
        return;
      }
    }

  // While a delete of this row is still queued, nothing is merged into it. A change with a version
  // for "deleted_at" waits; any other is dropped.
  if (!self_held && pending_deletes_.contains(key)) {
    if (c.field_versions.contains("deleted_at")) park(key, c, false);
    return;
  }

  // Field by field.
  const bool existing = (stored && !stored->deleted_at) || self_held;
  FieldMap applied;
  json::Object held;
  for (const json::Member& m : c.fields) {
    const std::optional<int64_t> rv = version_in(c, m.key);
    std::optional<int64_t> lv;
    if (existing)
      if (const auto v = store::field_version_of(*stored, m.key)) lv = v->version;
    // An unsent local edit is not overwritten. A newer server value is set aside: with version 4
    // stored, an incoming 6 is held with its stamp, while an incoming 4 is dropped.
    if (pending_fields_.contains(key + "#" + m.key)) {
      if (rv && *rv > lv.value_or(0))
        held.push_back({m.key, json::Value(json::Object{{"v", m.value},
                                                        {"ver", json::Value(*rv)},
                                                        {"hlc", json::Value(stamp_in(c, m.key))}})});
      continue;
    }
    // On an existing row the version must be strictly higher: with 4 stored, 5 is applied, but 4
    // or no version is not. A field without a stored version takes what comes.
    if (!existing || stored->fv.empty() || !lv || (rv && *rv > *lv)) applied.set(m.key, m.value);
  }

  if (!passes_checks(kind, c, key, stored, existing, self_held, applied)) return;

  // The row to write.
  Row row;
  // A deleted row is otherwise rebuilt from nothing, so no old field survives its return. An
  // attachment keeps its row even then, and with it the local "state" that the sha256 check below
  // may clear.
  if (stored && (!stored->deleted_at || self_held || kind == EntityKind::Attachment)) {
    row = *stored;
  } else {
    row.id = c.entity_id;
    row.kind = kind;
    if (kind == EntityKind::Task) {
      // A task that comes back keeps its local creation time; failing that it gets the change's
      // time, then the current one.
      const json::Value* kept = stored ? stored->local.find("created_at") : nullptr;
      row.local.set("created_at", kept && !kept->is_null()
                                      ? *kept
                                      : json::Value(c.created_at.value_or(now_)));
    }
  }
  if (kind == EntityKind::Attachment)
    if (const json::Value* sha = applied.find("sha256")) {
      // The comparison has to happen before the applied fields are written, when the row still has
      // its old value. The same sha256 leaves the local state alone.
      const json::Value* current = row.fields.find("sha256");
      if (!current || !store::json_opt_eq(current, sha)) row.local.erase("state");
    }
  FieldMap carried;
  if (kind == EntityKind::TaskPersonal) {
    const std::string task_id = parent_task_id(c, set_);
    // A task should end with one live personal row, so another one under a different id is taken
    // out. Only its fields with unsent edits are carried over, and task_id is not among them
    // because the arriving row has its own.
    for (const std::string& id : set_.ids_with(EntityKind::TaskPersonal, "task_id", task_id)) {
      if (id == c.entity_id || !is_live_row(set_.find(EntityKind::TaskPersonal, id))) continue;
      const Row other = *set_.take(EntityKind::TaskPersonal, id);
      out_.removed_keys.insert(store::entity_key("task_personal", id));
      for (const std::string& field : pending_personal_fields(set_.ops, id))
        if (field != "task_id")
          if (const json::Value* v = other.fields.find(field)) carried.set(field, *v);
      break;
    }
  }
  const json::Value* applied_kind = applied.find("kind");
  // A "kind" applied by this change outranks the one already in the row.
  const bool inbox = kind == EntityKind::List && (applied_kind && applied_kind->is_string()
                                                      ? applied_kind->as_string() == "inbox"
                                                      : json_str(row, "kind") == "inbox");
  // Skips values that must not reach the row as plain fields: the deletion time is settled below,
  // an inbox takes no group, and a task's list must be text. The version of a skipped field is
  // still recorded.
  auto write = [&](Row& into, const json::Member& m) {
    if (m.key == "deleted_at") return;
    if (inbox && m.key == "group_id") return;
    if (kind == EntityKind::Task && m.key == "list_id" && !m.value.is_string()) return;
    into.fields.set(m.key, m.value);
  };
  for (const json::Member& m : applied) write(row, m);
  // There are three outcomes: an inbox given up is marked deleted now, a row in its own undo
  // window keeps the deletion it has, and any other row becomes live, even if it was deleted
  // before.
  if (!kept_) {
    row.deleted_at = hlc::format_iso_time_ms(now_);  // an inbox given up: kept only to redirect its tasks
  } else if (!self_held) {
    row.deleted_at.reset();
  }

  // Versions of what was taken.
  auto stamp_for = [&](std::string_view field) {
    // A version that arrives without a stamp keeps the field's earlier one rather than blanking
    // it.
    std::string h = stamp_in(c, field);
    if (h.empty())
      if (const auto prev = row.fv.find(field); prev != row.fv.end()) h = prev->second.hlc;
    return h;
  };
  for (const json::Member& m : applied)
    if (const auto rv = version_in(c, m.key)) row.fv.insert_or_assign(m.key, store::FieldVersion{*rv, stamp_for(m.key)});
  // A restore can carry this version without a matching field, so it is read on its own, and it
  // only moves forward.
  if (const auto rv = version_in(c, "deleted_at")) {
    const auto local = row.fv.find("deleted_at");
    if (local == row.fv.end() || local->second.version < *rv)
      row.fv.insert_or_assign("deleted_at", store::FieldVersion{*rv, stamp_for("deleted_at")});
  }
  if (!held.empty()) merge_held_fields(row, held);
  // A value applied now supersedes one set aside for the same field earlier. An emptied holder is
  // removed, so its presence means that something is held.
  if (json::Value* h = row.extra.find(kHeldKey); h && h->is_object()) {
    for (const json::Member& m : applied) h->erase(m.key);
    if (h->as_object().empty()) row.extra.erase(kHeldKey);
  }
  // Read now because the row is moved into the set before this is needed for the outcome.
  const std::optional<std::string> personal_task = json_str(row, "task_id");
  if (carried.empty() && !inbox_) {
    set_.put(std::move(row));
  } else {
    // The local duplicate's operations go with it, so its unsent values are
    // recorded again as a change of the server's row, to be pushed; so is
    // the move of a task out of an inbox given up.
    Row edited = row;
    // The server's row goes in first and the edited copy second, as a local change on top of it.
    set_.put(std::move(row));
    for (const json::Member& m : carried) write(edited, m);
    if (inbox_) edited.fields.set("list_id", json::Value(*inbox_));
    set_.put_as_local_change(std::move(edited));
  }
  // Comes after the put, so the group or list is in the set by the time of the call.
  if ((!existing && (kind == EntityKind::Group || kind == EntityKind::List)) ||
      (existing && kind == EntityKind::List && applied.contains("group_id")))
    ensure_home_entry(set_, kind, c.entity_id);

  // Clears what an earlier change for the same row may have parked in this same pass, now that a
  // later one was written.
  unpark(key);
  if (!applied.empty()) {
    std::set<std::string>& fields = out_.applied_fields[key];
    for (const json::Member& m : applied) fields.insert(m.key);
  }
  if (kind == EntityKind::Task) out_.written_task_ids.push_back(c.entity_id);
  if (kind == EntityKind::TaskPersonal && personal_task) out_.written_task_ids.push_back(*personal_task);
  // Counts the change even when none of its fields was newer than the stored ones.
  ++out_.applied_count;
}

}  // namespace

// A parent ranks below its children: list 1, task 5, step 7. A name that is not in the table,
// "link" among them, gets 11 and so sorts after the last entry, which has 10.
int entity_rank(std::string_view entity) {
  constexpr std::string_view order[] = {"group",         "list", "list_personal", "list_notification_pref",
                                        "label",         "task", "task_personal", "step",
                                        "task_label",    "today_entry", "attachment"};
  for (size_t i = 0; i < std::size(order); ++i)
    if (order[i] == entity) return int(i);
  return 11;
}

void park_change(store::SyncMeta& meta, std::string_view key, const RemoteChange& change, int64_t remembered_tries,
                 int64_t at, bool undo_blocked) {
  // The older entry goes first, so a row has at most one parked change, and none once the tries
  // run out. With the remembered count at kMaxParkTries, one more failure drops the change, while
  // an undo window leaves the count as it is and keeps it.
  std::erase_if(meta.parked, [&](const store::ParkedRow& p) { return store::entity_key(p.entity, p.id) == key; });
  const int64_t tries = remembered_tries + (undo_blocked ? 0 : 1);
  if (tries > kMaxParkTries) return;
  meta.parked.push_back(store::ParkedRow{change.entity_type, change.entity_id, change.op, change.fields,
                                         change.field_versions, change.field_hlc, tries, undo_blocked, at});
}

RemoteChange from_parked(store::ParkedRow p) {
  RemoteChange c;
  c.created_at = p.at;
  c.entity_type = std::move(p.entity);
  c.entity_id = std::move(p.id);
  c.op = std::move(p.op);
  c.fields = std::move(p.fields);
  c.field_versions = std::move(p.field_versions);
  c.field_hlc = std::move(p.field_hlc);
  return c;
}

// Keeps the higher version for each field, and the old entry on a tie: against a held 5, an
// incoming 5 or one without a version changes nothing, and a 6 replaces it. A held entry with no
// readable version gives way.
void merge_held_fields(Row& row, const json::Object& entries) {
  const json::Value* current = row.extra.find(kHeldKey);
  json::Value held = current && current->is_object() ? *current : json::Value::object();
  auto version = [](const json::Value& entry) -> std::optional<int64_t> {
    const json::Value* v = entry.is_object() ? entry.find("ver") : nullptr;
    return v ? v->get_i64() : std::nullopt;
  };
  for (const json::Member& e : entries) {
    const json::Value* old = held.find(e.key);
    const std::optional<int64_t> old_ver = old ? version(*old) : std::nullopt;
    if (old_ver && *old_ver >= version(e.value).value_or(0)) continue;
    held.set(e.key, e.value);
  }
  row.extra.set(kHeldKey, std::move(held));
}

namespace {

// The server has confirmed the row: it carries the server's versions.
bool known_to_server(const Row& list) { return !list.fv.empty(); }

void move_tasks(WorkingSet& set, std::string_view from, std::string_view to) {
  for (const std::string& task_id : set.ids_with(EntityKind::Task, "list_id", from)) {
    Row task = *set.find(EntityKind::Task, task_id);
    task.fields.set("list_id", json::Value(to));
    set.put_as_local_change(std::move(task));
  }
}

}  // namespace

std::optional<std::string> kept_inbox(WorkingSet& set) {
  for (const std::string& id : set.ids_with(EntityKind::List, "kind", "inbox"))
    if (is_live_row(set.find(EntityKind::List, id))) return id;
  return std::nullopt;
}

// Settles which of two inboxes stays and moves the other's tasks to it; true means the arriving
// one stays. Between two inboxes the server knows, the smaller id wins: with "a" here, an arriving
// "b" is refused, and with "b" here, an arriving "a" is adopted. The result is thus the same in
// either order of arrival. A local inbox the server does not know gives way whatever its id.
bool adopt_remote_inbox(WorkingSet& set, std::string_view inbox_id, int64_t now, ApplyOutcome& outcome) {
  std::optional<std::string> local;
  for (const std::string& id : set.ids_with(EntityKind::List, "kind", "inbox")) {
    if (id != inbox_id && is_live_row(set.find(EntityKind::List, id))) {
      local = id;
      break;
    }
  }
  if (!local) return true;
  Row mine = *set.find(EntityKind::List, *local);
  const bool known = known_to_server(mine);
  if (known && *local < inbox_id) {
    // Tasks that named the arriving inbox before it arrived.
    move_tasks(set, inbox_id, *local);
    return false;
  }
  move_tasks(set, *local, inbox_id);
  if (known) {
    // The row is marked deleted rather than taken out, so a task that still names this inbox can
    // be recognised and redirected by lands.
    mine.deleted_at = hlc::format_iso_time_ms(now);
    set.put(std::move(mine));
    return true;
  }
  (void)set.take(EntityKind::List, *local);
  // Its key counts as removed, so the operations still waiting on the local
  // inbox are dropped with it rather than pushed for a list the server will
  // never have.
  outcome.removed_keys.insert(store::entity_key("list", *local));
  return true;
}

// Removes the first other live row that links the same task to the same label or date, so the pair
// does not exist under two ids once the change is written.
void drop_duplicate_child(WorkingSet& set, const RemoteChange& change, std::string_view field,
                          ApplyOutcome& outcome) {
  const auto kind = store::parse_entity_kind(change.entity_type);
  if (!kind) return;
  const std::string task_id = json_str(change.fields, "task_id").value_or("");
  const std::string value = json_str(change.fields, field).value_or("");
  // Today entries are found through their date's index, task labels through
  // their task's.
  const bool by_date = *kind == EntityKind::TodayEntry && field == "local_date";
  for (const std::string& id : set.ids_with(*kind, by_date ? "local_date" : "task_id", by_date ? value : task_id)) {
    if (id == change.entity_id) continue;
    const Row* r = set.find(*kind, id);
    // Each index covers half of the pair, so both the task and the other field are compared again.
    if (!is_live_row(r) || json_str(*r, "task_id") != task_id || json_str(*r, field) != value) continue;
    (void)set.take(*kind, id);
    outcome.removed_keys.insert(store::entity_key(change.entity_type, id));
    return;
  }
}

// A field named by two operations is listed twice, and values are not given: the caller reads them
// from the row.
std::vector<std::string> pending_personal_fields(std::span<const store::Op> ops, std::string_view row_id) {
  std::vector<std::string> out;
  for (const store::Op& op : ops)
    if (store::is_live(op) && op.entity == "task_personal" && op.entity_id == row_id)
      for (const json::Member& m : op.fields) out.push_back(m.key);
  return out;
}

// The change's own task_id outranks the stored one. With neither, the result is an empty string.
std::string parent_task_id(const RemoteChange& change, WorkingSet& set) {
  if (auto id = json_str(change.fields, "task_id")) return *id;
  if (const Row* row = set.find(change.entity_type, change.entity_id))
    if (auto id = json_str(*row, "task_id")) return *id;
  return {};
}

store::ApplyOutcome apply_row(WorkingSet& set, store::SyncMeta& meta, std::vector<RemoteChange> changes, int64_t now) {
  ApplyOutcome out;
  Merge merge(set, meta, now, out);
  merge.note_ops();

  // Parked changes are retried first, in their order.
  std::vector<RemoteChange> all;
  // The list is emptied first, so what is parked during this pass stays apart from what is being
  // retried.
  std::vector<store::ParkedRow> parked = std::exchange(meta.parked, {});
  all.reserve(parked.size() + changes.size());
  for (store::ParkedRow& p : parked) {
    if (is_home_entity(p.entity)) {
      meta.parked.push_back(std::move(p));  // the placements wait for their own handler
      continue;
    }
    // The tries must be read before the parked row is moved into a change.
    merge.remember_tries(store::entity_key(p.entity, p.id), p.tries);
    all.push_back(from_parked(std::move(p)));
  }
  for (RemoteChange& c : changes) all.push_back(std::move(c));
  std::erase_if(all, [](const RemoteChange& c) { return !is_merged(c); });

  // A restore beats a delete whose own "deleted_at" version is older.
  std::unordered_map<std::string, int64_t> restored;
  // With several restores of one row, the highest version counts.
  for (const RemoteChange& c : all)
    if (!store::change_is_delete(c))
      if (const auto v = version_in(c, "deleted_at")) {
        auto [it, fresh] = restored.emplace(change_key(c), *v);
        if (!fresh) it->second = std::max(it->second, *v);
      }
  // A restore at version 7 drops a delete at 5 but not one at 7, and a delete without a version
  // counts as 0.
  std::erase_if(all, [&](const RemoteChange& c) {
    if (!store::change_is_delete(c)) return false;
    const auto it = restored.find(change_key(c));
    return it != restored.end() && it->second > version_in(c, "deleted_at").value_or(0);
  });

  std::vector<RemoteChange> upserts, deletes;
  for (RemoteChange& c : all) (store::change_is_delete(c) ? deletes : upserts).push_back(std::move(c));
  // The sort is stable, so changes of equal rank keep their order, parked ones before new ones.
  std::stable_sort(upserts.begin(), upserts.end(), [](const RemoteChange& a, const RemoteChange& b) {
    return entity_rank(a.entity_type) < entity_rank(b.entity_type);
  });
  // The order is reversed, so children are deleted before the rows they hang under.
  std::stable_sort(deletes.begin(), deletes.end(), [](const RemoteChange& a, const RemoteChange& b) {
    return entity_rank(a.entity_type) > entity_rank(b.entity_type);
  });
  for (const RemoteChange& c : upserts) merge.upsert(c);
  // A delete that was applied also clears a change for the same row that an upsert above may just
  // have parked.
  for (const RemoteChange& c : deletes)
    if (apply_delete_change(set, c, now, out)) merge.unpark(change_key(c));
  return out;
}

}  // namespace bx::sync
