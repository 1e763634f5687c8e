/*
 * Applies a delete from the server to the working set. apply_delete_change first weighs it against
 * the stored version and against local operations that add the row again; if it wins,
 * apply_delete_cascade marks the row and handles what depends on it according to its kind.
 * Tombstones are written by apply_remote_delete, while lists of a deleted group survive and are
 * moved out of it. The server's version goes to the named row alone, and dependents get the same
 * time without a version. The outcome gathers the removed keys and the ids of deleted tasks.
 */
#include "sync/remote_delete.h"

#include <algorithm>
#include <unordered_set>

#include "hlc/iso_time.h"
#include "ids/uuid.h"
#include "position/position.h"
#include "store/entity_kinds.h"
#include "sync/row_state.h"

namespace bx::sync {

namespace {

using store::ApplyOutcome;
using store::EntityKind;
using store::Row;
using store::WorkingSet;

using store::json_str;

// The children a task takes with it, in the order they go.
constexpr EntityKind kTaskChildren[] = {EntityKind::Step,       EntityKind::TaskLabel,  EntityKind::TodayEntry,
                                        EntityKind::Link,       EntityKind::Attachment, EntityKind::TaskPersonal};

// A live local add of the row, or a create of a task, step or link whose id
// derives from another (a version 5 id, the same on every device).
bool re_adds(const store::Op& op, std::string_view entity) {
  if (op.kind == store::OpKind::Add) return true;
  return op.kind == store::OpKind::Create && (entity == "task" || entity == "step" || entity == "link");
}

// Tasks whose list an operation of this device sets that the server has not
// taken: one still to be confirmed (it created or moved the task), or one
// it refused as gone, whose task waits here for the server's values.
std::unordered_set<std::string> tasks_placed_here(const WorkingSet& set) {
  std::unordered_set<std::string> out;
  for (const store::Op& op : set.ops) {
    const bool refused = op.state == store::OpState::Dead && op.error == "gone";
    if ((store::is_live(op) || refused) && op.entity == "task" && op.fields.contains("list_id"))
      out.insert(op.entity_id);
  }
  return out;
}

}  // namespace

bool apply_delete_change(WorkingSet& set, const store::RemoteChange& c, int64_t now, ApplyOutcome& outcome) {
  const auto kind = store::parse_entity_kind(c.entity_type);
  if (!kind) return false;
  const Row* found = set.find(*kind, c.entity_id);
  const std::optional<Row> stored = found ? std::optional<Row>(*found) : std::nullopt;
  const auto rv_it = c.field_versions.find("deleted_at");
  const std::optional<int64_t> rv = rv_it == c.field_versions.end() ? std::nullopt : std::optional(rv_it->second);
  const auto h_it = c.field_hlc.find("deleted_at");
  const std::string h = h_it == c.field_hlc.end() ? std::string() : h_it->second;
  const std::optional<store::FieldVersion> local = stored ? store::field_version_of(*stored, "deleted_at") : std::nullopt;

  if (*kind == EntityKind::List && stored && json_str(*stored, "kind") == "inbox") return false;
  // Equal versions go on, so the same delete can be applied twice: a local 7 refuses a 5, a local
  // 5 does not. Without a version on either side this check decides nothing.
  if (rv && local && local->version > *rv) return false;
  if (!h.empty()) {
    const bool derived_id = ids::is_uuid_v5(c.entity_id);
    // A local operation wins a tie, as its stamp need only be equal to the delete's. A create
    // counts only for a derived id, where it can bring back the very row that was deleted; an Add
    // counts for any id.
    const bool newer_here = std::any_of(set.ops.begin(), set.ops.end(), [&](const store::Op& op) {
      return store::is_live(op) && op.entity == c.entity_type && op.entity_id == c.entity_id && op.hlc >= h &&
             (op.kind == store::OpKind::Add || (derived_id && re_adds(op, c.entity_type)));
    });
    if (newer_here) {
      // The delete loses but its version is still recorded. With a local 3 and a delete at 5 the
      // row keeps its state and holds 5, so a delete at 4 arriving later is turned away by the
      // version check above.
      if (rv && stored && (!local || local->version < *rv)) {
        Row row = *stored;
        row.fv.insert_or_assign("deleted_at", store::FieldVersion{*rv, h});
        set.put(std::move(row));
      }
      return false;
    }
  }

  // The delete time is the change's own `deleted_at` if it parses, else its `created_at`, else
  // `now`.
  int64_t at = c.created_at.value_or(now);
  if (const auto text = json_str(c.fields, "deleted_at"))
    if (const auto ms = hlc::parse_iso_time_ms(*text)) at = *ms;
  RemoteDelete del{hlc::format_iso_time_ms(at), std::nullopt};
  if (rv) del.version = store::FieldVersion{*rv, h};
  // Runs even when the set has no such row, because children may be held without their parent.
  apply_delete_cascade(set, *kind, c.entity_id, del, outcome);
  outcome.removed_keys.insert(change_key(c));
  ++outcome.applied_count;
  return true;
}

// Returns true only if this call turned a live row into a deleted one. An unknown id creates no
// tombstone.
bool apply_remote_delete(WorkingSet& set, EntityKind kind, std::string_view id, const RemoteDelete& del) {
  const Row* found = set.find(kind, id);
  if (!found) return false;
  Row row = *found;
  const bool was_live = !row.deleted_at;
  const auto it = row.fv.find("deleted_at");
  // Taken as a copy because the entry in `row.fv` may be overwritten below, while `newer` must
  // still compare with the old version.
  const std::optional<store::FieldVersion> local =
      it == row.fv.end() ? std::nullopt : std::optional<store::FieldVersion>(it->second);
  // At equal versions the delete only fills in a missing stamp: a local 5 without one takes the
  // stamp of a delete at 5.
  if (del.version && (!local || del.version->version > local->version ||
                      (del.version->version == local->version && local->hlc.empty() && !del.version->hlc.empty())))
    row.fv.insert_or_assign("deleted_at", *del.version);
  // Decides whether an already deleted row takes the new time. Without a version to compare, it
  // does so only while it carries the local delete mark, which is then dropped.
  const bool newer = del.version ? !local || local->version < del.version->version
                                 : row.extra.contains(domain::kLocalDeleteKey);
  if (was_live || newer) {
    row.deleted_at = del.time;
    row.extra.erase(domain::kLocalDeleteKey);
  }
  row.extra.erase(kHeldKey);
  set.put(std::move(row));
  return was_live;
}

void apply_delete_cascade(WorkingSet& set, EntityKind kind, std::string_view id, const RemoteDelete& del,
                          ApplyOutcome& outcome) {
  switch (kind) {
    case EntityKind::Group:
      apply_remote_delete(set, kind, id, del);
      // The loop walks copies gathered beforehand, so putting rows back does not disturb it.
      for (Row member : group_member_lists(set, id)) {
        member.fields.set("group_id", json::Value());
        // A ListPersonal row names its list in `list_id`; a List row falls back to its own id. It
        // has to be read before `member` is moved away.
        const std::string list_id = json_str(member, "list_id").value_or(member.id);
        // The cleared group must be in the set first, since ensure_home_entry gives up on a list
        // that still has a group.
        set.put_as_local_change(std::move(member));
        ensure_home_entry(set, EntityKind::List, list_id);
      }
      return;
    case EntityKind::List: {
      apply_remote_delete(set, kind, id, del);
      // The version belongs to the list's own `deleted_at` and says nothing about the versions of
      // its tasks.
      const RemoteDelete unversioned{del.time, std::nullopt};
      const std::vector<std::string> tasks = set.ids_with(EntityKind::Task, "list_id", id);
      const std::unordered_set<std::string> placed = tasks.empty() ? std::unordered_set<std::string>()
                                                                   : tasks_placed_here(set);
      for (const std::string& task_id : tasks) {
        // Such a task is in the list only by that operation, and waits
        // unseen for the server's answer: a refusal the user sees (a create
        // to copy, a move that leaves the task where the server has it), or
        // a move that lost to another. Dropping the operation here would
        // lose what the user typed without a trace.
        if (!live_or_undoable(*set.find(EntityKind::Task, task_id)) || placed.contains(task_id)) continue;
        apply_remote_task_delete(set, task_id, unversioned, outcome);
        outcome.removed_keys.insert(store::entity_key("task", task_id));
      }
      delete_children_by_field(set, EntityKind::ListPersonal, "list_id", id, del.time, outcome);
      delete_children_by_field(set, EntityKind::ListNotificationPref, "list_id", id, del.time, outcome);
      // Drops the saved sorts of the deleted list and keeps all other items, including malformed
      // ones. `kept` is complete before it replaces the array being read.
      if (const json::Value* sorts = set.settings.find("sorts"); sorts && sorts->is_array()) {
        json::Array kept;
        for (const json::Value& item : sorts->as_array()) {
          const json::Value* list = item.is_object() ? item.find("list_id") : nullptr;
          if (!(list && list->is_string() && list->as_string() == id)) kept.push_back(item);
        }
        set.settings.set("sorts", json::Value(std::move(kept)));
      }
      return;
    }
    case EntityKind::Label:
      apply_remote_delete(set, kind, id, del);
      delete_children_by_field(set, EntityKind::TaskLabel, "label_id", id, del.time, outcome);
      return;
    case EntityKind::Task: apply_remote_task_delete(set, id, del, outcome); return;
    default: apply_remote_delete(set, kind, id, del); return;
  }
}

void apply_remote_task_delete(WorkingSet& set, std::string_view task_id, const RemoteDelete& del,
                              ApplyOutcome& outcome) {
  // Only a task that was live is reported as deleted, but the children are visited either way, as
  // some may have outlived it.
  if (apply_remote_delete(set, EntityKind::Task, task_id, del)) outcome.deleted_task_ids.emplace_back(task_id);
  for (EntityKind child : kTaskChildren) delete_children_by_field(set, child, "task_id", task_id, del.time, outcome);
}

void delete_children_by_field(WorkingSet& set, EntityKind kind, std::string_view field, std::string_view parent_id,
                              std::string_view time, ApplyOutcome& outcome) {
  std::vector<std::string> ids;
  // Rows that are neither live nor undoable are left out, so their keys are not reported as
  // removed again.
  for (std::string& id : set.ids_with(kind, field, parent_id))
    if (live_or_undoable(*set.find(kind, id))) ids.push_back(std::move(id));
  const RemoteDelete del{std::string(time), std::nullopt};
  for (const std::string& id : ids) {
    apply_remote_delete(set, kind, id, del);
    outcome.removed_keys.insert(store::entity_key(store::entity_kind_name(kind), id));
  }
}

// Membership is read from the List row for an unshared list and from the ListPersonal row for a
// shared one, so the result can mix both kinds.
std::vector<Row> group_member_lists(WorkingSet& set, std::string_view group_id) {
  std::vector<Row> out;
  auto in_group = [&](const Row& r) { return !r.deleted_at && json_str(r, "group_id") == group_id; };
  for (const std::string& id : set.ids_of(EntityKind::List)) {
    const Row& list = *set.find(EntityKind::List, id);
    if (!set.is_shared_list(id) && in_group(list)) out.push_back(list);
  }
  for (const std::string& id : set.ids_of(EntityKind::ListPersonal)) {
    const Row& personal = *set.find(EntityKind::ListPersonal, id);
    const auto list_id = json_str(personal, "list_id");
    if (list_id && set.is_shared_list(*list_id) && in_group(personal)) out.push_back(personal);
  }
  return out;
}

void ensure_home_entry(WorkingSet& set, EntityKind kind, std::string_view id) {
  if (kind == EntityKind::List) {
    const Row* list = set.find(EntityKind::List, id);
    if (!is_live_row(list) || json_str(*list, "kind") == "inbox" || store::list_group_id(set, Row(*list))) return;
  } else if (kind != EntityKind::Group) {
    return;
  }
  // An existing entry keeps its position, which makes repeated calls harmless.
  if (set.find(EntityKind::Home, id)) return;
  // Finds the greatest position by text comparison, so the new entry goes after it; with no
  // entries both ends stay open.
  std::optional<std::string> last;
  for (const std::string& home_id : set.ids_of(EntityKind::Home))
    if (const auto pos = json_str(*set.find(EntityKind::Home, home_id), "position"); pos && (!last || *pos > *last))
      last = pos;
  if (last && !position::is_valid_position(*last)) return;  // no key can follow it
  auto key = position::position_key_between(last, std::nullopt);
  if (!key) return;
  Row home;
  home.kind = EntityKind::Home;
  // The entry shares the id of its list or group, which is what the lookup above relies on.
  home.id = std::string(id);
  home.fields = store::FieldMap{{"kind", json::Value(kind == EntityKind::Group ? "group" : "list")},
                                {"position", json::Value(std::move(*key))}};
  set.put(std::move(home));
}

}  // namespace bx::sync
